# Faults on the running chain (tests/live/faults/fault_test.py): feedback blackout, receiver
# restart, a stalled camera, outage, random and bursty loss, reordering and duplication, floods
# at the receiver's and the sender's ports, a misbehaving camera web server, a camera address
# sending a new SSRC with every packet, a camera that reboots, a camera whose media is refused
# for 20 s (both come back with other sequence numbers), a camera whose packets are too long to
# carry; random loss again with the sender's low-delay mode, which must also be back at
# 80 % of its rate, and with -resend too, whose copies the receiver must forward. Each case runs in
# namespaces of its own (about 20 to 35 s), so they may run in parallel (ctest -j). Need root;
# skip (and pass) without.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_FOUND AND TARGET brenso_sender AND TARGET brenso_receiver AND TARGET camera_emulator
   AND TARGET stream_sink AND TARGET link_emulator)
  foreach(case feedback_blackout receiver_restart camera_stall outage random_loss bursty_loss
          reorder_duplicate flood_receiver flood_sender_feedback flood_sender_cameras camera_http
          random_loss_lowdelay flood_camera_ssrc camera_reboot camera_oversize
          random_loss_resend camera_refused)
    add_test(NAME fault_${case}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/faults/fault_test.py ${case})
    set_tests_properties(fault_${case} PROPERTIES LABELS "live;faults" TIMEOUT 90
                         ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
  # Whether the sender tells the spell's random loss from congestion rests on queue delays of a
  # few milliseconds: beside three other cases on a loaded machine it took the loss for
  # congestion and cut (2 of 6 such runs), alone never (9 runs). It runs alone.
  set_tests_properties(fault_random_loss_lowdelay fault_random_loss_resend PROPERTIES RUN_SERIAL TRUE)
  # The receiver restarted twice, 5 s apart (faults/fault_restart_twice.py); the low-delay case
  # prints the seconds until the streams are back at 80 % of their rate.
  foreach(case receiver_restart_twice receiver_restart_twice_lowdelay)
    add_test(NAME fault_${case}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/faults/fault_restart_twice.py
                     ${case})
    set_tests_properties(fault_${case} PROPERTIES LABELS "live;faults" TIMEOUT 90
                         ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endif()
