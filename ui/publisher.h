// The publisher: sends the page what it mirrors of the core's stores.
//
// Each published store (a whole record or a collection of rows, ui/published_stores.h) is
// registered once with the stores it is built from. A notification of any of them marks it
// changed; at the next turn of the event loop (base::post) the publisher builds every
// changed store once and sends one event "korvi://state" holding one patch per store that
// really changed, so a burst of notifications in one turn costs one patch:
//   {"store": name, "value": record}                                 a whole store
//   {"store": name, "reset": bool, "upsert": [record...],           a collection: the rows
//    "remove": [id...], "order": [id...] or null}                    changed since the last
//                                                                    patch, the ids that
//                                                                    left, the order of ids
//                                                                    when it changed
// A whole store is sent only when its record differs from the last one sent. A collection
// compares each row with the row last sent (atoms: their pointers and positions), so one
// changed atom of 5,000 costs one upsert.
//
// The page attaches with the command "state|sync" (sync()): the next patch then holds every
// store in full ("reset" true for collections). Until then, and again once the page has
// been replaced (a reload), nothing is built or sent.
//
// The bridge and every registered store must outlive the publisher. Interface thread only.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/observable.h"
#include "base/signal.h"
#include "ui/bridge_protocol.h"
#include "ui/bridge_schema.h"
#include "ui/command_bridge.h"

namespace ui {

template <typename S>
concept PublishedWhole = PublishedStore<S> && JsonRecord<S>;

template <typename S>
concept PublishedCollection = PublishedStore<S> && requires(const typename S::Row& row) {
  { row.id() } -> std::convertible_to<std::string_view>;
  { row == row } -> std::convertible_to<bool>;
  encodeValue(row.item());
};

class Publisher {
 public:
  using Sources = std::initializer_list<base::Observable*>;

  explicit Publisher(CommandBridge& bridge);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Publishes the whole store S, made by `build`, whenever one of `sources` notifies.
  template <PublishedWhole S>
  void publish(Sources sources, std::function<S()> build) {
    add(sources, std::make_unique<WholeChannel>(
                     S::kName, [build = std::move(build)] { return encodeValue(build()); }));
  }

  // Publishes the collection S, whose current rows `rows` answers in order, whenever one of
  // `sources` notifies.
  template <PublishedCollection S>
  void publish(Sources sources, std::function<std::vector<typename S::Row>()> rows) {
    add(sources, std::make_unique<CollectionChannel<typename S::Row>>(S::kName, std::move(rows)));
  }

  // The page attached: the next patch holds every store in full.
  void sync();

  // Sends now what the posted turn would send. The posted turn calls it; so may tests and
  // the benchmark, to measure or see a patch without running the loop.
  void flush();

 private:
  struct Channel {
    explicit Channel(std::string_view storeName) : name(storeName) {}
    virtual ~Channel() = default;
    // The store's patch, or nothing when the page already has it all.
    virtual std::optional<base::Json> patch(bool full) = 0;
    std::string name;
    bool changed = true;
    std::vector<base::Subscription> subscriptions;
  };

  struct WholeChannel final : Channel {
    WholeChannel(std::string_view storeName, std::function<base::Json()> makeValue)
        : Channel(storeName), build(std::move(makeValue)) {}
    std::optional<base::Json> patch(bool full) override;
    std::function<base::Json()> build;
    base::Json sent;
  };

  template <typename Row>
  struct CollectionChannel final : Channel {
    CollectionChannel(std::string_view storeName, std::function<std::vector<Row>()> makeRows)
        : Channel(storeName), rows(std::move(makeRows)) {}
    std::optional<base::Json> patch(bool full) override;
    std::function<std::vector<Row>()> rows;
    std::vector<Row> sent;  // the rows the page holds, in its order
  };

  void add(Sources sources, std::unique_ptr<Channel> channel);
  void schedule();

  CommandBridge& bridge_;
  std::vector<std::unique_ptr<Channel>> channels_;
  bool attached_ = false;
  bool full_ = false;
  bool scheduled_ = false;
  base::Subscription pageReplaced_;
  // Lets a posted turn find out that the publisher is gone.
  std::shared_ptr<Publisher*> self_ = std::make_shared<Publisher*>(this);
};

template <typename Row>
std::optional<base::Json> Publisher::CollectionChannel<Row>::patch(bool full) {
  std::vector<Row> current = rows();
  base::Json upsert = base::Json::array();
  base::Json remove = base::Json::array();
  bool sameOrder = !full && current.size() == sent.size();
  for (std::size_t i = 0; sameOrder && i < current.size(); ++i)
    sameOrder = current[i].id() == sent[i].id();

  if (sameOrder) {
    for (std::size_t i = 0; i < current.size(); ++i) {
      if (!(current[i] == sent[i])) upsert.push_back(encodeValue(current[i].item()));
    }
  } else if (full) {
    for (const Row& row : current) upsert.push_back(encodeValue(row.item()));
  } else {
    std::unordered_map<std::string_view, const Row*> before;
    before.reserve(sent.size());
    for (const Row& row : sent) before.emplace(row.id(), &row);
    for (const Row& row : current) {
      auto it = before.find(row.id());
      if (it == before.end() || !(row == *it->second)) upsert.push_back(encodeValue(row.item()));
      if (it != before.end()) before.erase(it);
    }
    for (const Row& row : sent) {
      if (before.contains(row.id())) remove.push_back(std::string(row.id()));
    }
  }
  if (sameOrder && upsert.empty()) {
    sent = std::move(current);
    return std::nullopt;
  }
  base::Json order = nullptr;
  if (!sameOrder) {
    order = base::Json::array();
    for (const Row& row : current) order.push_back(std::string(row.id()));
  }
  sent = std::move(current);
  return base::Json{{"store", name},
                    {"reset", full},
                    {"upsert", std::move(upsert)},
                    {"remove", std::move(remove)},
                    {"order", std::move(order)}};
}

}  // namespace ui
