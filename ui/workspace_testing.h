// Test support for the views' logic: the program's parts as the window makes them, on real
// local services (SQLite on a private korvi.db, the HTTP client, a secret store on a private
// session bus, a preference file in the test's own directory), with the core, the
// workspace's stores, the shell, the input bar, the cards, the bridge and the publisher wired
// as host/host_app.cc wires them. A test drives the views in C++, calls commands as the page
// does (call()) and reads what the page would be sent (patches(), published()).
//
// The secret store's bus has no Secret Service unless a test asks for one, so the provider
// keys start empty; the update service has no key, so its check finds nothing, unless a
// test gives it settings of its own (its HTTPS server, its key). One fixture
// per test (tests run as separate processes, so its environment change is safe).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/extract_page.h"
#include "base/json.h"
#include "base/preference_file.h"
#include "base/runtime.h"
#include "platform/http_client.h"
#include "platform/keyring_testing.h"
#include "platform/secret_store.h"
#include "platform/sql_service.h"
#include "platform/update_service.h"
#include "store/database_testing.h"
#include "ui/app.h"
#include "ui/atom_card.h"
#include "ui/command_bridge.h"
#include "ui/core.h"
#include "ui/input_bar.h"
#include "ui/publisher.h"
#include "ui/workspace.h"

namespace ui {

class WorkspaceFixture : public ::testing::Test {
 protected:
  WorkspaceFixture();
  explicit WorkspaceFixture(platform::UpdateSettings updates);
  // Writes the shell and the stores started finish before the parts go away.
  void TearDown() override;

  template <typename T>
  T run(base::Task<T> task) {
    return base::runUntilComplete(std::move(task));
  }
  // Runs the shell's start-up sequence to its end.
  void start() { run(app.start()); }
  // Waits for every flow and write the shell, the input bar and the stores started, until
  // they are in the file.
  void settle();
  // Lets the posted turns of the loop run (the publisher's among them).
  static void drain();

  // The file the database lives in (write garbage there before start() for a broken one).
  std::filesystem::path databaseFile() const { return dir.databaseFile(); }
  // Rows of a query run on the SQL service directly.
  std::vector<base::SqlRow> rows(const std::string& query);

  // Calls `command` with `args` as the page does; throws with the page's error text.
  base::Json call(std::string_view command, base::Json args = base::Json::object());
  // Attaches as the page does (listen to "korvi://state", then "state|sync").
  void attach();
  // The patches the page has been sent since the last call, in order; runs the loop first.
  std::vector<base::Json> patches();
  // The latest record of a whole store among `patches`, or nothing.
  static std::optional<base::Json> latest(const std::vector<base::Json>& patches,
                                          std::string_view store);
  // Every log line written so far.
  std::vector<std::string> logged;

  store::TempConfigDir dir;
  platform::PrivateKeyring keyring{platform::PrivateKeyring::Service::kAbsent};
  platform::SqlService sql;
  platform::CurlHttp http;
  platform::SecretStore secrets{keyring.address()};
  base::PreferenceFile preferences{dir.root() / "preferences.json"};
  Core core{{sql, http, secrets, preferences}};
  Workspace workspace{core};
  platform::UpdateService updater;
  base::ExtractPages pages{"korvi://extract"};
  CommandBridge bridge{"workspace-fixture-key"};
  Publisher publisher{bridge};
  App app{core, workspace, updater, pages};
  InputBar inputBar{core, workspace, app};
  AtomCards cards{cardStores(core, workspace, app)};

 private:
  std::vector<std::string> scripts_;
};

}  // namespace ui
