# Install rules (GNUInstallDirs) and Debian packages made by CPack, one per component:
#   brenso-sender    the sender, its systemd unit, its man page
#   brenso-receiver  the receiver, its systemd unit, its man page
#   brenso-tools     brenso_camera, brenso_monitor (with its unit) and the test tools
# `cmake --install build --prefix /usr/local` installs all three; `cpack --config
# build/CPackConfig.cmake` (or `cmake --build build --target package`) makes the .deb files.
include(GNUInstallDirs)

set(BRENSO_VERSION "0.1.0" CACHE STRING "Version of the Debian packages")
set(BRENSO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(BRENSO_DEPLOY_DOC ${PROJECT_SOURCE_DIR}/docs/DEPLOY.md)
set(BRENSO_PYTHON /usr/bin/python3)

# ---- Programs -------------------------------------------------------------------------------
foreach(pair brenso_sender:sender brenso_receiver:receiver brenso_camera:tools
             camera_emulator:tools stream_sink:tools video_sink:tools sdp_writer:tools
             link_emulator:tools)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 target)
  list(GET pair 1 component)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  endif()
endforeach()
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/monitor/brenso_monitor.py
        DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME brenso_monitor COMPONENT tools)
# The reader of the sender's lines that the monitor imports; it looks for it here.
install(FILES ${PROJECT_SOURCE_DIR}/tools/common/sender_log.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/brenso/python COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/tools/monitor/web/index.html
              ${PROJECT_SOURCE_DIR}/tools/monitor/web/monitor.js
              ${PROJECT_SOURCE_DIR}/tools/monitor/web/monitor.css
        DESTINATION ${CMAKE_INSTALL_DATADIR}/brenso/monitor COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/docs/monitor.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brenso-tools COMPONENT tools)

# ---- systemd units --------------------------------------------------------------------------
# The units name the programs in /usr/bin; an install elsewhere gets them rewritten to its own
# bin directory when it is installed (the prefix is known only then, CPack's included).
function(brenso_install_unit unit component)
  set(source ${BRENSO_PACKAGING_DIR}/systemd/${unit})
  install(CODE "
    set(unit_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    file(READ \"${source}\" text)
    string(REPLACE \"/usr/bin/brenso_\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/brenso_\"
           text \"\${text}\")
    file(MAKE_DIRECTORY \"\${unit_dir}\")
    file(WRITE \"\${unit_dir}/${unit}\" \"\${text}\")
    message(STATUS \"Installing: \${unit_dir}/${unit}\")
  " COMPONENT ${component})
endfunction()
brenso_install_unit(brenso-sender@.service sender)
brenso_install_unit(brenso-receiver@.service receiver)
brenso_install_unit(brenso-monitor@.service tools)
if(TARGET brenso_camera)
  brenso_install_unit(brenso-camera@.service tools)
endif()

# ---- Documentation and examples -------------------------------------------------------------
foreach(pair sender:sender-site.conf.example receiver:receiver-site.conf.example
             tools:camera.conf.example)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 example)
  install(FILES ${BRENSO_DEPLOY_DOC} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brenso-${component}
          COMPONENT ${component})
  install(FILES ${BRENSO_PACKAGING_DIR}/conf/${example}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brenso-${component}/examples
          COMPONENT ${component})
endforeach()

# Man pages: each program's usage text and the sections of docs/DEPLOY.md that concern it.
set(BRENSO_MAN_DIR ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${BRENSO_MAN_DIR})
set(BRENSO_MAN_PAGES)
function(brenso_man_page name component summary)
  cmake_parse_arguments(PAGE "" "" "SECTIONS;COMMAND;DEPENDS" ${ARGN})
  set(out ${BRENSO_MAN_DIR}/${name}.1.gz)
  set(section_args)
  foreach(s ${PAGE_SECTIONS})
    list(APPEND section_args --section ${s})
  endforeach()
  add_custom_command(OUTPUT ${out}
    # A sanitizer build's leak report must not end up in the page.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${BRENSO_PYTHON} ${BRENSO_PACKAGING_DIR}/make_manpage.py --name ${name}
            --summary ${summary} --out ${out} --deploy ${BRENSO_DEPLOY_DOC}
            --version ${BRENSO_VERSION} ${section_args} -- ${PAGE_COMMAND}
    DEPENDS ${BRENSO_PACKAGING_DIR}/make_manpage.py ${BRENSO_DEPLOY_DOC} ${PAGE_DEPENDS}
    COMMENT "Man page ${name}(1)" VERBATIM)
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  set(BRENSO_MAN_PAGES ${BRENSO_MAN_PAGES} ${out} PARENT_SCOPE)
endfunction()

if(TARGET brenso_sender)
  brenso_man_page(brenso_sender sender "send up to six camera streams over one congested uplink"
    SECTIONS "Ports and data flow" "Cameras" "The sender as a service" "Troubleshooting"
    COMMAND $<TARGET_FILE:brenso_sender> DEPENDS brenso_sender)
endif()
if(TARGET brenso_receiver)
  brenso_man_page(brenso_receiver receiver "receive the uplink and forward each camera stream"
    SECTIONS "Ports and data flow" "The receiver as a service" "Players" "Troubleshooting"
    COMMAND $<TARGET_FILE:brenso_receiver> DEPENDS brenso_receiver)
endif()
if(TARGET brenso_camera)
  brenso_man_page(brenso_camera tools "any video source as a camera the sender can drive"
    SECTIONS "Any source as a camera" "Players"
    COMMAND $<TARGET_FILE:brenso_camera> --help DEPENDS brenso_camera)
endif()
brenso_man_page(brenso_monitor tools "live view of the link from the receiver's output"
  SECTIONS "The live view"
  COMMAND ${BRENSO_PYTHON} ${PROJECT_SOURCE_DIR}/tools/monitor/brenso_monitor.py --help
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/monitor/brenso_monitor.py)
add_custom_target(brenso_man_pages ALL DEPENDS ${BRENSO_MAN_PAGES})

# ---- Debian packages ------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenso)
set(CPACK_PACKAGE_VERSION ${BRENSO_VERSION})
set(CPACK_PACKAGE_VENDOR brenso)
set(CPACK_PACKAGE_CONTACT "brenso maintainers <brenso@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL sender receiver tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SENDER_PACKAGE_NAME brenso-sender)
set(CPACK_DEBIAN_RECEIVER_PACKAGE_NAME brenso-receiver)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME brenso-tools)
set(CPACK_COMPONENT_SENDER_DESCRIPTION
  "live-video uplink: sender\n The sender beside up to six IP cameras: one UDP flow over a mobile uplink, with\n a delay-driven congestion controller that commands each camera's bit rate.")
set(CPACK_COMPONENT_RECEIVER_DESCRIPTION
  "live-video uplink: receiver\n The receiver on the watching PC: forwards each camera stream to a local port and\n returns per-packet feedback to the sender.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "live-video uplink: camera adapter, live view and test tools\n brenso_camera (any source as a camera), brenso_monitor (live charts, Prometheus\n metrics), and the camera emulator, stream sinks, SDP writer and link emulator.")
# What the tools load at run time beyond their libraries: the monitor's Python and chart
# library, the camera's GStreamer elements.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
  "python3, libjs-dygraphs, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly, gstreamer1.0-libav")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "ffmpeg, gstreamer1.0-tools")
# systemd learns of the new units, and /etc/brenso is there for the site files.
set(BRENSO_MAINTSCRIPT_DIR ${PROJECT_BINARY_DIR}/maintscripts)
file(MAKE_DIRECTORY ${BRENSO_MAINTSCRIPT_DIR})
file(WRITE ${BRENSO_MAINTSCRIPT_DIR}/postinst
  "#!/bin/sh\nset -e\nmkdir -p /etc/brenso\nchmod 0755 /etc/brenso\n"
  "if [ -d /run/systemd/system ]; then systemctl daemon-reload || true; fi\n")
file(WRITE ${BRENSO_MAINTSCRIPT_DIR}/postrm
  "#!/bin/sh\nset -e\nif [ -d /run/systemd/system ]; then systemctl daemon-reload || true; fi\n")
file(CHMOD ${BRENSO_MAINTSCRIPT_DIR}/postinst ${BRENSO_MAINTSCRIPT_DIR}/postrm
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
              WORLD_EXECUTE)
foreach(component SENDER RECEIVER TOOLS)
  set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA
    ${BRENSO_MAINTSCRIPT_DIR}/postinst ${BRENSO_MAINTSCRIPT_DIR}/postrm)
endforeach()
include(CPack)

# ---- Test -----------------------------------------------------------------------------------
# Builds the packages, unpacks them into a scratch root and checks what they hold.
set(BRENSO_PACKAGE_TEST_ARGS ${PROJECT_BINARY_DIR})
if(TARGET brenso_camera)
  list(APPEND BRENSO_PACKAGE_TEST_ARGS with-camera)
endif()
add_test(NAME packaging
  COMMAND bash ${BRENSO_PACKAGING_DIR}/package_test.sh ${BRENSO_PACKAGE_TEST_ARGS})
set_tests_properties(packaging PROPERTIES LABELS unit TIMEOUT 180)
