// The platform services the core is built on, as references to base/'s interfaces: the SQL
// service, the HTTP client, the secret store and the preferences. Both front ends have
// them (platform::Services makes the real ones); the core and its tests take this struct
// and never a concrete type. The objects referred to must outlive every user.
#pragma once

#include "base/http.h"
#include "base/preferences.h"
#include "base/secrets.h"
#include "base/sql.h"

namespace base {

struct CoreServices {
  Sql& sql;
  Http& http;
  Secrets& secrets;
  Preferences& preferences;
};

}  // namespace base
