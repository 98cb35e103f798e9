# Install rules and the Debian package (cpack, or `make package`).
#
# The package installs below /usr: the tool in bin/, its manual page, the README, copyright and
# changelog, the nightly wrapper in lib/sequelle/ with its systemd service and timer (installed,
# not enabled), the notice of a failed night (a script beside the wrapper, started by a
# templated service) and the generator that opens the configured folders to that service, and
# /etc/sequelle/nightly.conf as a conffile.

set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(package_release 1)

# The changelog's newest entry names the version of the package it ships in; a version bump
# that forgets it would ship a changelog that lies about the package.
file(STRINGS ${packaging_dir}/changelog.Debian changelog_head LIMIT_COUNT 1)
set(package_version ${PROJECT_VERSION}-${package_release})
if(NOT changelog_head MATCHES "^sequelle \\(${package_version}\\) ")
  message(FATAL_ERROR "packaging/changelog.Debian starts with '${changelog_head}', "
                      "but the package is ${package_version}: add an entry for it")
endif()

# The manual page is installed compressed, as Debian's policy asks; -n keeps the name and time
# out of the gzip header so that two builds give the same file.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(man_page_gz ${CMAKE_CURRENT_BINARY_DIR}/sequelle.1.gz)
add_custom_command(
  OUTPUT ${man_page_gz}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${packaging_dir}/sequelle.1 > ${man_page_gz}
  DEPENDS ${packaging_dir}/sequelle.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(sequelle_man_page ALL DEPENDS ${man_page_gz})

set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${changelog_gz}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${packaging_dir}/changelog.Debian > ${changelog_gz}
  DEPENDS ${packaging_dir}/changelog.Debian
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(sequelle_changelog ALL DEPENDS ${changelog_gz})

# What `make package` builds before it runs cpack: the package's contents and nothing else.
add_custom_target(sequelle_package_contents)
add_dependencies(sequelle_package_contents sequelle sequelle_man_page sequelle_changelog)

# CPack's strip (CPACK_STRIP_FILES) keeps the compiler's .comment section, which dh_strip drops
# from Debian's own packages. This runs after the tool's own install rule, on the copy in the
# package.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/sequelle\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${man_page_gz} DESTINATION share/man/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${packaging_dir}/copyright ${changelog_gz}
        DESTINATION share/doc/sequelle)
install(PROGRAMS ${packaging_dir}/sequelle-nightly ${packaging_dir}/sequelle-nightly-notify DESTINATION lib/sequelle)
install(FILES ${packaging_dir}/sequelle-nightly.service ${packaging_dir}/sequelle-nightly.timer
              ${packaging_dir}/sequelle-nightly-notify@.service
        DESTINATION lib/systemd/system)
install(PROGRAMS ${packaging_dir}/sequelle-nightly-generator DESTINATION lib/systemd/system-generators)
# The service names /usr/lib/sequelle/sequelle-nightly and the configuration file by these
# absolute paths, so both keep them whatever the prefix.
install(FILES ${packaging_dir}/nightly.conf DESTINATION /etc/sequelle)

if(SEQUELLE_TESTS)
  add_test(NAME Packaging.NightlyWrapperReadsItsConfiguration
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/nightly_test.sh
                   ${packaging_dir}/sequelle-nightly ${packaging_dir}/nightly.conf)
  add_test(NAME Packaging.NightlyGeneratorOpensTheConfiguredFolders
           COMMAND bash ${packaging_dir}/nightly_generator_test.sh ${packaging_dir}/sequelle-nightly-generator)
  add_test(NAME Packaging.AFailedNightRunsTheNotifyCommandWithItsSummary
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/nightly_notify_test.sh ${packaging_dir}
                   $<TARGET_FILE:sequelle>)
  add_test(NAME Packaging.ManPageRendersAndDocumentsEveryOption
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/man_page_test.sh
                   ${packaging_dir}/sequelle.1 $<TARGET_FILE:sequelle>)
  set_tests_properties(Packaging.ManPageRendersAndDocumentsEveryOption PROPERTIES SKIP_RETURN_CODE 77)
  # The examples of the README, the manual page and nightly.conf, run as written on real segments.
  if(SEQUELLE_END_TO_END_TESTS)
    find_package(Python3 COMPONENTS Interpreter)
    if(Python3_FOUND)
      add_test(NAME Docs.EveryExampleRunsAsWritten
               COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tests/doc_examples_test.py
                       ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE:sequelle>)
      set_tests_properties(Docs.EveryExampleRunsAsWritten PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
    endif()
  endif()
endif()

if(SEQUELLE_EXTRA_CA_FILE)
  message(WARNING "SEQUELLE_EXTRA_CA_FILE is set: a package made from this build trusts that CA "
                  "for the repair tool's download. Make packages from a build without it.")
endif()

set(SEQUELLE_PACKAGE_MAINTAINER "Sequelle maintainers <maintainers@sequelle.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sequelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SEQUELLE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "join surveillance camera segments into one video file per day")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${package_release})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SEQUELLE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary first and indents the lines below it as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Sequelle finds the short MP4 segments that surveillance cameras write, reads
each one's start time from its file name and joins each day (or month) into
one MKV or MP4 file with ffmpeg's concat demuxer and stream copy, so video is
never re-encoded. New recordings are appended to an existing day file, and the
sources are renamed to .old or deleted only after a successful merge.

A systemd timer (installed, not enabled) runs it nightly over the folders
named in /etc/sequelle/nightly.conf.")
# The linked libraries (libstdc++, {fmt}, PCRE2, utf8proc) come from dpkg-shlibdeps.
# libavformat, libavcodec and libavutil are opened with dlopen to probe the segments, so
# shlibdeps cannot see them; ffmpeg runs every merge. libcurl and libssl are opened only for
# the repair tool's download.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, libavformat59, libavcodec59, libavutil57")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4, libssl3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(conffiles ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles)
file(WRITE ${conffiles} "/etc/sequelle/nightly.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${conffiles})

include(CPack)
