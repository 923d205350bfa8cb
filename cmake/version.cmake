# Run at every build (cmake -P): the version of the build as a header for the PC runtime and,
# when asked, the boot menu with the version in its title. The version is the project's
# version and the commit the sources come from (git describe; "-dirty" when tracked files
# differ from it, "unknown" outside a git work tree), so one commit always gives the same
# bytes. A file is rewritten only when its text changes, so an unchanged commit rebuilds
# nothing.
#   -DSOURCE_DIR=... -DVERSION=... -DHEADER=... [-DMENU_IN=... -DMENU_OUT=...]
execute_process(COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --abbrev=8
                OUTPUT_VARIABLE commit ERROR_QUIET RESULT_VARIABLE git_status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT git_status EQUAL 0 OR commit STREQUAL "")
  set(commit "unknown")
endif()
set(BRINGUP_VERSION "${VERSION}")
set(BRINGUP_COMMIT "${commit}")

function(write_if_changed path text)
  set(temporary "${path}.new")
  file(WRITE "${temporary}" "${text}")
  file(COPY_FILE "${temporary}" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${temporary}")
endfunction()

write_if_changed("${HEADER}" "// Made by cmake/version.cmake at build time.
#pragma once
#define BRINGUP_VERSION \"${BRINGUP_VERSION}\"
#define BRINGUP_COMMIT \"${BRINGUP_COMMIT}\"
")
if(DEFINED MENU_IN)
  file(READ "${MENU_IN}" menu)
  string(CONFIGURE "${menu}" menu @ONLY)
  write_if_changed("${MENU_OUT}" "${menu}")
endif()
