/*
 * Wires the window's parts together for a test and plays the page's side. Commands enter the
 * bridge as JSON messages through call(); the scripts the bridge would run in the page are
 * collected in scripts_, and patches() takes the state records out of them. A test calls attach()
 * first to listen for state, and settle() when it needs started work to be finished.
 */
#include "ui/workspace_testing.h"

#include <utility>

#include "base/log.h"

namespace ui {
namespace {

constexpr const char* kPage = "korvi://localhost/index.html";
constexpr std::string_view kDeliver = "window.__korviEvents.deliver(";

}  // namespace

WorkspaceFixture::WorkspaceFixture()
    : WorkspaceFixture(platform::UpdateSettings{.endpoint = "https://127.0.0.1:9/update-check"}) {}

WorkspaceFixture::WorkspaceFixture(platform::UpdateSettings updates)
    : updater(http, std::move(updates)) {
  // The sink writes into this fixture, so TearDown() must remove it before the fixture is
  // destroyed.
  base::setLogSinkForTesting([this](std::string_view line) { logged.emplace_back(line); });
  workspace.publish(publisher);
  app.publish(publisher);
  inputBar.publish(publisher);
  cards.publish(publisher);
  workspace.registerCommands(bridge);
  app.registerCommands(bridge);
  inputBar.registerCommands(bridge);
  cards.registerCommands(bridge);
  bridge.setScriptRunner([this](const std::string& script) { scripts_.push_back(script); });
}

void WorkspaceFixture::TearDown() {
  settle();
  base::setLogSinkForTesting({});
}

// The workspace comes last among the parts because its idle() ends with the database, which then
// covers writes the shell, input bar and cards issued while finishing. The closures they posted
// run in the final drain().
void WorkspaceFixture::settle() {
  run(app.idle());
  run(inputBar.idle());
  run(cards.idle());
  run(workspace.idle());
  drain();
}

void WorkspaceFixture::drain() {
  // Posted closures run in posting order: this one runs after every one posted before it.
  base::OneShot<void> turn;
  base::post([turn]() mutable { turn.setValue(); });
  base::runUntilComplete([](base::OneShot<void> done) -> base::Task<void> { co_await done; }(turn));
}

std::vector<base::SqlRow> WorkspaceFixture::rows(const std::string& query) {
  return run(sql.select(store::kConnectionName, query, base::Json::array()));
}

base::Json WorkspaceFixture::call(std::string_view command, base::Json args) {
  base::Json message = {{"key", bridge.key()}, {"cmd", command}, {"args", std::move(args)}};
  return run(bridge.call(message.dump(), kPage));
}

void WorkspaceFixture::attach() {
  // The listener is registered before the sync, so that it is in place when the state is sent.
  call("plugin:event|listen",
       {{"event", "korvi://state"}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
  call("state|sync");
}

std::vector<base::Json> WorkspaceFixture::patches() {
  drain();
  std::vector<base::Json> out;
  // The exchange leaves scripts_ empty, so the next call returns only what arrives after this one.
  for (const std::string& script : std::exchange(scripts_, {})) {
    // "window.__korviEvents&&window.__korviEvents.deliver({handler},{record});"
    auto at = script.find(kDeliver);
    if (at == std::string::npos) continue;
    auto comma = script.find(',', at + kDeliver.size());
    // The first comma after "deliver(" ends the handler; commas inside the record do not matter.
    // The length leaves out the closing ");": with the comma at 50 and "{}" as the record, the
    // script has 55 characters and 55 - 50 - 3 = 2 are parsed.
    base::Json record = base::Json::parse(script.substr(comma + 1, script.size() - comma - 3));
    if (record["event"] != "korvi://state") continue;
    for (auto& patch : record["payload"]) out.push_back(std::move(patch));
  }
  return out;
}

std::optional<base::Json> WorkspaceFixture::latest(const std::vector<base::Json>& patches,
                                                   std::string_view store) {
  std::optional<base::Json> value;
  for (const base::Json& patch : patches) {
    // Later patches overwrite earlier ones, and a patch without a "value" leaves the last whole
    // record standing.
    if (patch["store"] == store && patch.contains("value")) value = patch["value"];
  }
  return value;
}

}  // namespace ui
