# Install rules (GNUInstallDirs) and Debian packages made by CPack, one per component:
#   brenso-common    brenso_keygen and brenso-service (the units' start script), which the
#                    other three need; a file can belong to one package only
#   brenso-sender    the sender, its systemd unit, its man page
#   brenso-receiver  the receiver, its systemd unit, its man page
#   brenso-tools     brenso_camera, brenso_monitor (with its unit) and the test tools
# `cmake --install build --prefix /usr/local` installs all four; `cpack --config
# build/CPackConfig.cmake` (or `cmake --build build --target package`) makes the .deb files.
include(GNUInstallDirs)

# The release: the version and date of the top entry of packaging/changelog.in, which the
# packages' changelogs and the man pages carry.
set(BRENSO_VERSION "0.1.0" CACHE STRING "Version of the Debian packages")
set(BRENSO_RELEASE_DATE "2027-01-04")
# A placeholder of the right form (lintian refuses a host without a domain, such as
# localhost); a site that builds its own packages sets its own.
set(BRENSO_MAINTAINER "brenso maintainers <maintainers@brenso.example.org>"
    CACHE STRING "Maintainer of the Debian packages (name <address>)")
set(BRENSO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(BRENSO_DEPLOY_DOC ${PROJECT_SOURCE_DIR}/docs/DEPLOY.md)
set(BRENSO_PYTHON /usr/bin/python3)

# ---- Programs -------------------------------------------------------------------------------
foreach(pair brenso_sender:sender brenso_receiver:receiver brenso_keygen:common
             brenso_camera:tools camera_emulator:tools stream_sink:tools video_sink:tools
             sdp_writer:tools link_emulator:tools)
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
install(PROGRAMS ${BRENSO_PACKAGING_DIR}/brenso-service
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/brenso COMPONENT common)
install(FILES ${PROJECT_SOURCE_DIR}/docs/monitor.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brenso-tools COMPONENT tools)

# ---- systemd units --------------------------------------------------------------------------
# The units name the programs in /usr/bin and the start script in /usr/libexec; an install
# elsewhere gets them rewritten to its own directories when it is installed (the prefix is
# known only then, CPack's included).
function(brenso_install_unit unit component)
  set(source ${BRENSO_PACKAGING_DIR}/systemd/${unit})
  install(CODE "
    set(unit_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    file(READ \"${source}\" text)
    string(REPLACE \"/usr/bin/brenso_\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/brenso_\"
           text \"\${text}\")
    string(REPLACE \"/usr/libexec/brenso/\"
           \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/brenso/\" text \"\${text}\")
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
# Each package has its copyright file and changelog (a native package's changelog.gz, compressed
# as Debian wants it: -9, no name or time stamp).
configure_file(${BRENSO_PACKAGING_DIR}/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
foreach(component common sender receiver tools)
  install(FILES ${BRENSO_PACKAGING_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brenso-${component} COMPONENT ${component})
endforeach()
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

# Man pages: NAME, SYNOPSIS, DESCRIPTION, OPTIONS and EXIT STATUS from each program's help text
# (so OPTIONS is the table the program prints, made again at every build), what the help text
# does not say from packaging/man/NAME.md, and the sections of docs/DEPLOY.md that concern it.
set(BRENSO_MAN_DIR ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${BRENSO_MAN_DIR})
set(BRENSO_MAN_PAGES)
set(BRENSO_SEE_ALSO --see-also "brenso_sender(1)" --see-also "brenso_receiver(1)"
    --see-also "brenso_keygen(1)" --see-also "brenso_camera(1)" --see-also "brenso_monitor(1)")
function(brenso_man_page name component summary)
  cmake_parse_arguments(PAGE "" "" "SECTIONS;COMMAND;DEPENDS" ${ARGN})
  set(out ${BRENSO_MAN_DIR}/${name}.1.gz)
  set(supplement ${BRENSO_PACKAGING_DIR}/man/${name}.md)
  set(section_args)
  foreach(s ${PAGE_SECTIONS})
    list(APPEND section_args --section ${s})
  endforeach()
  add_custom_command(OUTPUT ${out}
    # A sanitizer build's leak report must not end up in the page.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${BRENSO_PYTHON} ${BRENSO_PACKAGING_DIR}/make_manpage.py --name ${name}
            --summary ${summary} --out ${out} --deploy ${BRENSO_DEPLOY_DOC}
            --supplement ${supplement} --version ${BRENSO_VERSION} --date ${BRENSO_RELEASE_DATE}
            ${section_args} ${BRENSO_SEE_ALSO} -- ${PAGE_COMMAND}
    DEPENDS ${BRENSO_PACKAGING_DIR}/make_manpage.py ${BRENSO_DEPLOY_DOC} ${supplement}
            ${PAGE_DEPENDS}
    COMMENT "Man page ${name}(1)" VERBATIM)
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  set(BRENSO_MAN_PAGES ${BRENSO_MAN_PAGES} ${out} PARENT_SCOPE)
endfunction()

if(TARGET brenso_sender)
  brenso_man_page(brenso_sender sender "send up to six camera streams over one congested uplink"
    SECTIONS "Ports and data flow" "Cameras" "The sender as a service" "Troubleshooting"
    COMMAND $<TARGET_FILE:brenso_sender> -help DEPENDS brenso_sender)
endif()
if(TARGET brenso_receiver)
  brenso_man_page(brenso_receiver receiver "receive the uplink and forward each camera stream"
    SECTIONS "Ports and data flow" "The receiver as a service" "Players" "Troubleshooting"
    COMMAND $<TARGET_FILE:brenso_receiver> -help DEPENDS brenso_receiver)
endif()
if(TARGET brenso_keygen)
  brenso_man_page(brenso_keygen common "make a key for the sealed uplink"
    SECTIONS "Sealing the uplink"
    COMMAND $<TARGET_FILE:brenso_keygen> --help DEPENDS brenso_keygen)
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
# The test and bench tools: their help text and the file list of their supplement.
foreach(pair "camera_emulator:an IP camera for tests: HTTP rate commands, synthetic RTP"
             "stream_sink:count and time the receiver's forwarded streams"
             "video_sink:decode the receiver's forwarded H.264 streams and report"
             "sdp_writer:write SDP files for the receiver's forwarding ports"
             "link_emulator:an emulated link between two network namespaces")
  string(FIND "${pair}" ":" colon)
  string(SUBSTRING "${pair}" 0 ${colon} tool)
  math(EXPR colon "${colon} + 1")
  string(SUBSTRING "${pair}" ${colon} -1 summary)
  if(TARGET ${tool})
    brenso_man_page(${tool} tools "${summary}" COMMAND $<TARGET_FILE:${tool}> --help
                    DEPENDS ${tool})
  endif()
endforeach()
add_custom_target(brenso_man_pages ALL DEPENDS ${BRENSO_MAN_PAGES})

# ---- Debian packages ------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenso)
set(CPACK_PACKAGE_VERSION ${BRENSO_VERSION})
set(CPACK_PACKAGE_VENDOR brenso)
set(CPACK_PACKAGE_CONTACT "${BRENSO_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL common sender receiver tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMMON_PACKAGE_NAME brenso-common)
set(CPACK_DEBIAN_SENDER_PACKAGE_NAME brenso-sender)
set(CPACK_DEBIAN_RECEIVER_PACKAGE_NAME brenso-receiver)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME brenso-tools)
# CPack indents the lines after the first itself; lintian wants them within 80 columns.
set(CPACK_COMPONENT_COMMON_DESCRIPTION
  "live-video uplink: key generator and service start script\nbrenso_keygen makes the key that seals the uplink between sender and\nreceiver; brenso-service starts the programs under their systemd units.")
set(CPACK_COMPONENT_SENDER_DESCRIPTION
  "live-video uplink: sender\nThe sender beside up to six IP cameras: one UDP flow over a mobile uplink,\nwith a delay-driven congestion controller that commands each camera's bit\nrate.")
set(CPACK_COMPONENT_RECEIVER_DESCRIPTION
  "live-video uplink: receiver\nThe receiver on the watching PC: forwards each camera stream to a local\nport and returns per-packet feedback to the sender.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "live-video uplink: camera adapter, live view and test tools\nbrenso_camera (any source as a camera), brenso_monitor (live charts,\nPrometheus metrics), and the camera emulator, stream sinks, SDP writer and\nlink emulator.")
# Every package's units start through brenso-common's script, and the sender's and receiver's
# packages make their key with its brenso_keygen. Every unit runs under DynamicUser=, whose
# user only nss-systemd resolves: without it a program that looks itself up (GStreamer's
# GLib does, in brenso_camera) logs "getpwuid_r() failed" and runs without a home.
set(BRENSO_COMMON_DEPENDS "brenso-common (= ${BRENSO_VERSION}), libnss-systemd")
set(CPACK_DEBIAN_SENDER_PACKAGE_DEPENDS "${BRENSO_COMMON_DEPENDS}")
set(CPACK_DEBIAN_RECEIVER_PACKAGE_DEPENDS "${BRENSO_COMMON_DEPENDS}")
# What the tools load at run time beyond their libraries: the monitor's Python and chart
# library, the camera's GStreamer elements.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
  "${BRENSO_COMMON_DEPENDS}, python3, libjs-dygraphs, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-ugly, gstreamer1.0-libav")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "ffmpeg, gstreamer1.0-tools")
# /etc/brenso for the site files, the sender's and receiver's key (packaging/maintscripts),
# and systemd learns of the new units.
foreach(component COMMON SENDER RECEIVER TOOLS)
  set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA
    ${BRENSO_PACKAGING_DIR}/maintscripts/postinst ${BRENSO_PACKAGING_DIR}/maintscripts/postrm)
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
# The same packages under a real systemd in a container made from Debian's archive, a whole
# site running in it (root, the archive and one to two minutes): label system, skipped where
# the container cannot be made.
add_test(NAME packaging_system
  COMMAND bash ${BRENSO_PACKAGING_DIR}/system_test.sh ${PROJECT_BINARY_DIR})
set_tests_properties(packaging_system PROPERTIES LABELS system TIMEOUT 300 SKIP_RETURN_CODE 77)
