# tc_library(name folder deps...): a static library of every .cpp directly in
# the folder. A folder without sources becomes an interface library so that the
# dependency graph can be written down before the code is there.
function(tc_library name folder)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# tc_add_subfolders(): every subfolder of the current folder that has a CMakeLists.txt.
function(tc_add_subfolders)
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()

# The test executables whose code runs threads of its own (read threads, serial rings,
# hand-overs, a printer on its own thread). They carry the label "threads", and the
# ThreadSanitizer build runs just these. The Qt loop's tests stay out: Qt itself is not
# instrumented, so its locks would read as races.
set(TC_THREADED_TESTS
    test_device_read_thread_test
    test_device_hid_ctrl_test
    test_label_comm_device_test
    test_label_byte_ring_test
    test_platform_event_loop_test
    test_platform_epoll_event_loop_test
    test_platform_loop_handles_test
    test_platform_hid_hidraw_test
    test_platform_serial_serial_line_test
    test_sim_printer_printer_test
    test_sim_printer_printer_timing_test
    test_sim_hid_virtual_controller_test
    test_sim_hid_replay_test
    test_sim_hid_recorder_test
    test_tools_station_client_test
    test_status_server_test
    test_records_store_test)

# tc_test(file deps...): one GoogleTest executable per test source, registered
# with CTest test by test.
set(TC_SERIAL_TESTS test_cli_panels_test test_cli_serial_kill_test test_cli_label_kill_test
    test_cli_station_peers_test test_cli_records_full_disk_test test_cli_records_kill_test
    test_cli_replay_test test_cli_waits_test)

function(tc_test file)
  # A misspelt or missing source must not silently drop a test file.
  if(NOT IS_ABSOLUTE ${file})
    set(file ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endif()
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "test source ${file} is listed but missing")
  endif()
  get_filename_component(_base ${file} NAME_WE)
  get_filename_component(_dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(_name test_${_dir}_${_base})
  add_executable(${_name} ${file})
  target_link_libraries(${_name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR})
  set(_labels unit)
  if(_name IN_LIST TC_THREADED_TESTS)
    set(_labels threads)
    set_property(GLOBAL APPEND PROPERTY TC_THREADED_TARGETS ${_name})
  endif()
  # The process tests that run many copies of the program at once on real time have the
  # machine to themselves: beside other tests their cycles' waits would stretch.
  set(_serial FALSE)
  if(_name IN_LIST TC_SERIAL_TESTS)
    set(_serial TRUE)
  endif()
  gtest_discover_tests(${_name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${_labels} RUN_SERIAL ${_serial}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TOUCHCAL_ARTEFACTS=${CMAKE_BINARY_DIR}/artefacts")
endfunction()

# tc_pic_libs(out libs...): `libs` with each of the program's libraries (tc_...) replaced
# by its position-independent copy, made when missing.
function(tc_pic_libs out)
  set(_libs)
  foreach(_l ${ARGN})
    if(_l MATCHES "^tc_")
      tc_pic_copy(${_l})
      list(APPEND _libs ${_l}_pic)
    elseif(_l)
      list(APPEND _libs ${_l})
    endif()
  endforeach()
  set(${out} ${_libs} PARENT_SCOPE)
endfunction()

# tc_pic_copy(lib): the program's library `lib` once more, position independent, as
# `lib`_pic, with the _pic copies of the program's libraries it uses; for the modules,
# which are shared objects. The program itself keeps the ordinary ones.
function(tc_pic_copy lib)
  if(TARGET ${lib}_pic)
    return()
  endif()
  get_target_property(_type ${lib} TYPE)
  get_target_property(_deps ${lib} INTERFACE_LINK_LIBRARIES)
  tc_pic_libs(_libs ${_deps})
  if(_type STREQUAL "INTERFACE_LIBRARY")
    add_library(${lib}_pic INTERFACE)
    target_include_directories(${lib}_pic INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${lib}_pic INTERFACE ${_libs})
    return()
  endif()
  get_target_property(_src ${lib} SOURCES)
  add_library(${lib}_pic STATIC EXCLUDE_FROM_ALL ${_src})
  set_target_properties(${lib}_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${lib}_pic PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${lib}_pic PUBLIC ${_libs})
  get_target_property(_defs ${lib} COMPILE_DEFINITIONS)
  if(_defs)
    target_compile_definitions(${lib}_pic PRIVATE ${_defs})
  endif()
endfunction()

# tc_module(name folder libs...): a module of the program (platform/Module.h), a shared
# object of the sources in `folder` with the program's libraries it names, loaded by a
# run that asks for it. It lies beside the program in the build folder and is installed
# in the program's library folder.
function(tc_module name folder)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  add_library(${name} MODULE ${_src})
  tc_pic_libs(_libs ${ARGN})
  target_link_libraries(${name} PRIVATE ${_libs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # The entry point is the one name it shows: what it took from the program's libraries
  # stays its own.
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
  # A name it leaves undefined is an error when it is built, not when a run loads it (the
  # sanitizers' runtimes come with the program that loads it).
  if(NOT TOUCHCAL_SANITIZE AND NOT TOUCHCAL_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/touchcal COMPONENT program)
endfunction()
