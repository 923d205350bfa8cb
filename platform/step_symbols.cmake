# The bring-up's step operations by their mangled symbols, as both builds' step seams wrap them
# at link time (platform/sim/step_seam.cpp, platform/pc/step_seam.cpp: each symbol has its
# __wrap_ there). The symbols are read from the one step table, shared/step_table.h: the second
# column of each row X(NAME, SYMBOL, ...).
set(bringup_step_table ${PROJECT_SOURCE_DIR}/shared/step_table.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${bringup_step_table})
file(READ ${bringup_step_table} bringup_step_text)
string(REGEX MATCHALL "\n  X\\([A-Za-z0-9]+, _Z[A-Za-z0-9_]+," bringup_step_rows "${bringup_step_text}")
set(bringup_step_symbols)
foreach(row IN LISTS bringup_step_rows)
  string(REGEX REPLACE "^\n  X\\([A-Za-z0-9]+, (_Z[A-Za-z0-9_]+),$" "\\1" symbol "${row}")
  list(APPEND bringup_step_symbols ${symbol})
endforeach()
list(LENGTH bringup_step_symbols bringup_step_count)
if(bringup_step_count EQUAL 0)
  message(FATAL_ERROR "no step operations read from ${bringup_step_table}")
endif()
set(bringup_step_wrap_options)
foreach(symbol IN LISTS bringup_step_symbols)
  list(APPEND bringup_step_wrap_options "LINKER:--wrap=${symbol}")
endforeach()
