# The tools archive unpacker. The outside-written fixtures (GNU tar, Python's tarfile) and
# what GNU tar makes of them are built on the build host for both trees.
set(TOLV_TARGZ_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/targz_fixtures)
add_custom_command(
  OUTPUT ${TOLV_TARGZ_FIXTURES}/links/pax.txt
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/support/make_targz_fixtures.py ${TOLV_TARGZ_FIXTURES}
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/make_targz_fixtures.py
  COMMENT "GNU tar and tarfile fixtures for targz_test")
add_custom_target(targz_fixtures DEPENDS ${TOLV_TARGZ_FIXTURES}/links/pax.txt)

tolv_add_gtest(targz_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/targz_test.cpp LIBS tolv_setup tolv_common)
add_dependencies(targz_test targz_fixtures)
target_compile_definitions(targz_test PRIVATE TOLV_TARGZ_FIXTURES="${TOLV_TARGZ_FIXTURES}")

# tolv-tool untar: unpacks like the setup; on failure the message and a non-zero exit.
add_test(NAME untar_cli_unpacks
         COMMAND tolv-tool untar ${TOLV_TARGZ_FIXTURES}/pax.tar.gz ${CMAKE_CURRENT_BINARY_DIR}/untar_cli_out)
add_test(NAME untar_cli_fails_loudly
         COMMAND tolv-tool untar ${TOLV_TARGZ_FIXTURES}/missing.tar.gz ${CMAKE_CURRENT_BINARY_DIR}/untar_cli_out)
add_test(NAME untar_cli_says_why
         COMMAND tolv-tool untar ${TOLV_TARGZ_FIXTURES}/missing.tar.gz ${CMAKE_CURRENT_BINARY_DIR}/untar_cli_out)
set_tests_properties(untar_cli_fails_loudly PROPERTIES WILL_FAIL TRUE)
set_tests_properties(untar_cli_says_why PROPERTIES PASS_REGULAR_EXPRESSION "untar: couldn't open .*missing\\.tar\\.gz")
set_tests_properties(untar_cli_unpacks untar_cli_fails_loudly untar_cli_says_why PROPERTIES DEPENDS targz_test)
