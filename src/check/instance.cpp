/*
 * Maps the build's lookup setting to a word; every value but name gives "list".
 */
#include "check/instance.h"

#include "driver/build_settings.h"

namespace check {

std::string_view community_lookup_name() {
  return build_settings::community_lookup == build_settings::CommunityLookup::name ? "name" : "list";
}

}  // namespace check
