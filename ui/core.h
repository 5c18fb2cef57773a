// The core of a run, built in one place for the window and the command line from the
// platform's services: the data-access layer, the "settings" and "usage" stores, and, on
// first use, the provider origins, the chat providers, the parse-model calls and the
// page-to-atoms pipeline (so that a run that never reads a page never reads their
// environment).
//
// The chat providers, the pipeline and the parse-model calls read the live settings record
// and keys of `settings`. One Core per run, made on the interface thread after the services; the
// services must outlive it, and it must outlive every task started on it.
#pragma once

#include <optional>

#include "base/core_services.h"
#include "base/task.h"
#include "model/chat_providers.h"
#include "model/parse_model.h"
#include "model/pipeline.h"
#include "model/provider_hosts.h"
#include "model/settings_store.h"
#include "model/usage.h"
#include "store/database.h"

namespace ui {

class Core {
 public:
  explicit Core(base::CoreServices services);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  const base::CoreServices& services() const { return services_; }
  store::Database& database() { return database_; }
  model::SettingsStore& settings() { return settings_; }
  model::UsageStore& usage() { return usage_; }
  // Made on first use; the origins are read from the environment then.
  const model::ProviderHosts& providerHosts();
  model::ChatProviders& chatProviders();
  model::ParseModel& parseModel();
  model::Pipeline& pipeline();

  // The database as start-up opens it before anything reads it: the schema set up or
  // migrated and the demo session seeded.
  base::Task<void> openDatabase();

 private:
  struct Models {
    explicit Models(Core& core);
    model::ProviderHosts hosts;
    model::ChatProviders chat;
    model::ParseModel parseModel;
    model::Pipeline pipeline;
  };
  Models& models();

  base::CoreServices services_;
  store::Database database_;
  model::SettingsStore settings_;
  model::UsageStore usage_;
  std::optional<Models> models_;
};

}  // namespace ui
