// The platform services of one run, made in one place for the window and the command line:
// the SQL service, the HTTP client, the secret store and the preference file
// (PreferenceFile::defaultPath()). core() hands them to the core as base/ interfaces.
//
// Made and destroyed on the main thread, which is the interface thread; each service keeps
// its own threading rules. Destroying it waits for the queued database writes and writes
// the pending preferences.
#pragma once

#include "base/core_services.h"
#include "base/preference_file.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"
#include "platform/sql_service.h"

namespace platform {

struct Services {
  Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  base::CoreServices core() { return {sql, http, secrets, preferences}; }

  SqlService sql;
  CurlHttp http;
  SecretStore secrets;
  base::PreferenceFile preferences;
};

}  // namespace platform
