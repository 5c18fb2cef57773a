// Observable: the change notification every interface store offers.
//
// A store calls notify() once per change, after its state is consistent again; each
// subscriber's listener then runs once, synchronously, in subscription order. The publisher
// in ui/ subscribes to collect what changed during one turn of the loop.
// A Subscription unsubscribes when destroyed; it may outlive the store. Listeners may
// subscribe or unsubscribe while being notified. Interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace base {

class Observable {
  struct Listeners {
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> entries;
  };

 public:
  class [[nodiscard]] Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<Listeners> owner, std::uint64_t id)
        : owner_(std::move(owner)), id_(id) {}
    Subscription(Subscription&& other) noexcept
        : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {}
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        reset();
        owner_ = std::move(other.owner_);
        id_ = std::exchange(other.id_, 0);
      }
      return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
      if (auto listeners = owner_.lock()) {
        std::erase_if(listeners->entries, [this](const auto& entry) { return entry.first == id_; });
      }
      owner_.reset();
      id_ = 0;
    }

   private:
    std::weak_ptr<Listeners> owner_;
    std::uint64_t id_ = 0;
  };

  Observable() = default;
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  Subscription subscribe(std::function<void()> listener) {
    auto id = listeners_->nextId++;
    listeners_->entries.emplace_back(id, std::make_shared<std::function<void()>>(std::move(listener)));
    return Subscription(listeners_, id);
  }

 protected:
  ~Observable() = default;

  void notify() {
    auto snapshot = listeners_->entries;  // listeners may (un)subscribe while we call them
    for (const auto& [id, listener] : snapshot) (*listener)();
  }

 private:
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

}  // namespace base
