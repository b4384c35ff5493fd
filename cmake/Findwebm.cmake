# Finds libwebm, which installs neither a CMake package nor a pkg-config file, and defines
# webm::webm.
# Sets webm_FOUND; the cache holds webm_INCLUDE_DIR (the folder above webm/) and webm_LIBRARY.

find_path(webm_INCLUDE_DIR NAMES webm/webm_parser.h)
find_library(webm_LIBRARY NAMES webm)
mark_as_advanced(webm_INCLUDE_DIR webm_LIBRARY)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(webm REQUIRED_VARS webm_LIBRARY webm_INCLUDE_DIR)

if(webm_FOUND AND NOT TARGET webm::webm)
  add_library(webm::webm UNKNOWN IMPORTED)
  set_target_properties(webm::webm PROPERTIES IMPORTED_LOCATION "${webm_LIBRARY}"
                                              INTERFACE_INCLUDE_DIRECTORIES "${webm_INCLUDE_DIR}")
endif()
