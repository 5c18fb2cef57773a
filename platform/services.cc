/*
 * Gives the preference file its path; other services are default-constructed.
 */
#include "platform/services.h"

namespace platform {

Services::Services() : preferences(base::PreferenceFile::defaultPath()) {}

}  // namespace platform
