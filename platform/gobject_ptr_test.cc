/*
 * Checks that a handler passed to connectOwned lives exactly as long as its connection, by
 * counting references to a shared integer while a GSimpleAction is activated, finalized or
 * disconnected.
 */
#include "platform/gobject_ptr.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace platform {
namespace {

// A handler whose life the test can watch: it holds one reference to `alive`.
struct Recorder {
  std::shared_ptr<int> alive;
  // Borrowed: the vector must outlive the connection, so the test declares it before the actions.
  std::vector<int>* calls;
  void operator()(GSimpleAction*, GVariant* parameter) {
    calls->push_back(g_variant_get_int32(parameter));
  }
};

TEST(ConnectOwnedTest, TheConnectionOwnsItsHandlerUntilDisconnectOrFinalize) {
  auto alive = std::make_shared<int>(0);
  std::vector<int> calls;
  {
    auto action = adopt(g_simple_action_new("a", G_VARIANT_TYPE_INT32));
    connectOwned<void(GSimpleAction*, GVariant*)>(action.get(), "activate",
                                                  Recorder{alive, &calls});
    // One reference here and one in the handler the connection holds; the argument was moved,
    // leaving no third.
    EXPECT_EQ(alive.use_count(), 2);
    g_action_activate(G_ACTION(action.get()), g_variant_new_int32(7));
  }  // the action is finalized: its handler with it
  EXPECT_EQ(alive.use_count(), 1);

  auto action = adopt(g_simple_action_new("b", G_VARIANT_TYPE_INT32));
  gulong id = connectOwned<void(GSimpleAction*, GVariant*)>(action.get(), "activate",
                                                            Recorder{alive, &calls});
  g_signal_handler_disconnect(action.get(), id);
  EXPECT_EQ(alive.use_count(), 1);
  g_action_activate(G_ACTION(action.get()), g_variant_new_int32(8));
  // Had the second handler survived the disconnect, this would be {7, 8}.
  EXPECT_EQ(calls, std::vector<int>{7});
}

}  // namespace
}  // namespace platform
