/*
 * Builds the stores with the Core, but the four provider-related objects together, the first time
 * an accessor for one of them goes through models().
 */
#include "ui/core.h"

namespace ui {

Core::Core(base::CoreServices services)
    : services_(services),
      database_(services.sql),
      settings_(services.preferences, services.secrets),
      usage_(services.preferences) {}

// Members are built in declaration order: `hosts` must precede the two contexts that take it, and
// `parseModel` the pipeline.
Core::Models::Models(Core& core)
    : hosts(model::ProviderHosts::fromEnvironment()),
      chat(model::ProviderContext{core.services_.http, core.settings_.settings(),
                                  core.settings_.keys(), hosts}),
      parseModel(model::ProviderContext{core.services_.http, core.settings_.settings(),
                                        core.settings_.keys(), hosts},
                 core.usage_),
      pipeline(core.settings_.settings(), parseModel) {}

Core::Models& Core::models() {
  // Built once and in place, so references handed out earlier stay valid for the Core's life.
  if (!models_) models_.emplace(*this);
  return *models_;
}

const model::ProviderHosts& Core::providerHosts() {
  return models().hosts;
}

model::ChatProviders& Core::chatProviders() {
  return models().chat;
}

model::ParseModel& Core::parseModel() {
  return models().parseModel;
}

model::Pipeline& Core::pipeline() {
  return models().pipeline;
}

base::Task<void> Core::openDatabase() {
  co_await database_.seedDemoSession();
}

}  // namespace ui
