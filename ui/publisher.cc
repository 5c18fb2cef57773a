/*
 * Three flags steer the work: attached_ allows scheduling, scheduled_ keeps a single flush posted
 * at a time, and full_ makes the next flush ignore the channels' changed marks.
 */
#include "ui/publisher.h"

#include "base/runtime.h"

namespace ui {

Publisher::Publisher(CommandBridge& bridge) : bridge_(bridge) {
  pageReplaced_ = bridge_.onPageReplaced([this] { attached_ = false; });
  bridge_.handle<SyncStateCommand>([this](NoArgs) {
    sync();
    return base::ready(nullptr);
  });
}

Publisher::~Publisher() {
  *self_ = nullptr;
}

void Publisher::add(Sources sources, std::unique_ptr<Channel> channel) {
  Channel* raw = channel.get();
  for (base::Observable* source : sources) {
    // raw stays valid when channels_ grows, as only the owning pointers move.
    raw->subscriptions.push_back(source->subscribe([this, raw] {
      raw->changed = true;
      schedule();
    }));
  }
  channels_.push_back(std::move(channel));
}

void Publisher::sync() {
  attached_ = true;
  full_ = true;
  schedule();
}

void Publisher::schedule() {
  // A change while detached just leaves its channel marked; the full patch after sync() covers it.
  if (scheduled_ || !attached_) return;
  scheduled_ = true;
  base::post([self = std::weak_ptr<Publisher*>(self_)] {
    if (auto alive = self.lock(); alive && *alive) (*alive)->flush();
  });
}

void Publisher::flush() {
  scheduled_ = false;
  if (!attached_) return;
  const bool full = std::exchange(full_, false);
  StatePatches patches;
  for (const auto& channel : channels_) {
    if (!full && !channel->changed) continue;
    // Cleared before building, so a notification raised meanwhile marks the channel again for the
    // next turn.
    channel->changed = false;
    if (auto patch = channel->patch(full)) patches.value.push_back(std::move(*patch));
  }
  if (!patches.value.empty()) bridge_.emit<StateEvent>(patches);
}

std::optional<base::Json> Publisher::WholeChannel::patch(bool full) {
  base::Json value = build();
  // A full patch goes out even when equal, since a new page holds nothing yet.
  if (!full && value == sent) return std::nullopt;
  sent = value;
  return base::Json{{"store", name}, {"value", std::move(value)}};
}

}  // namespace ui
