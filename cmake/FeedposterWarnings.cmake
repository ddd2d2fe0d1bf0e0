# The project's warning flags, set per target so that they reach the project's
# own code only and never code built from elsewhere.
option(FEEDPOSTER_WERROR "Treat compiler warnings as errors (scripts/test.sh turns it on)" OFF)

# feedposter_warnings(TARGET): the warning flags on one of the project's targets.
function(feedposter_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
  # g++ 12 at -O2 and above reports -Wrestrict inside libstdc++ for
  # "literal" + std::string (GCC bug 105329), wherever that is inlined.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(FEEDPOSTER_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  set_property(TARGET ${target} PROPERTY FEEDPOSTER_WARNINGS ON)
endfunction()

# feedposter_check_warnings(DIR): fails the configuration when a target that
# compiles sources, in DIR or below, has not been given the warning flags.
function(feedposter_check_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(warnings ${target} FEEDPOSTER_WARNINGS)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" AND NOT warnings)
      message(FATAL_ERROR "target ${target} (${dir}) has no feedposter_warnings(${target})")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    feedposter_check_warnings(${subdir})
  endforeach()
endfunction()
