# Live tests of brenso_sender. The namespace tests skip (and pass) when not run as root; the
# command-line test needs neither root nor a network.
if(TARGET brenso_sender)
  add_executable(sender_live_tests ${CMAKE_CURRENT_LIST_DIR}/sender_live_test.cpp)
  target_link_libraries(sender_live_tests PRIVATE brenso_sender_io GTest::gtest GTest::gtest_main)
  target_compile_definitions(sender_live_tests PRIVATE
    BRENSO_SENDER_PATH="$<TARGET_FILE:brenso_sender>")
  add_dependencies(sender_live_tests brenso_sender)
  gtest_discover_tests(sender_live_tests DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS live TIMEOUT 60)

  add_test(NAME sender_cli
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sender_cli.sh $<TARGET_FILE:brenso_sender>)
  set_tests_properties(sender_cli PROPERTIES LABELS live TIMEOUT 30)
endif()

# Closed loop with the camera emulator and the receiver: the cameras are commanded up and, after
# the link narrows, down again.
if(TARGET brenso_sender AND TARGET brenso_receiver AND TARGET camera_emulator)
  add_test(NAME sender_control_loop
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sender_control.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(sender_control_loop PROPERTIES LABELS live TIMEOUT 60)
endif()
