# With tests on, every test group is built or the configure step fails naming
# what is missing: a machine without a tool must never pass with fewer tests.
#   quenlith_test_needs(FOUND_VARIABLE "what it is (Debian package)")
function(quenlith_test_needs found what)
  if(QUENLITH_BUILD_TESTS AND NOT ${found})
    set_property(GLOBAL APPEND PROPERTY QUENLITH_MISSING_TEST_DEPS "${what}")
  endif()
endfunction()

function(quenlith_check_test_deps)
  get_property(missing GLOBAL PROPERTY QUENLITH_MISSING_TEST_DEPS)
  if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "The tests need what this machine lacks:\n  ${text}\n"
      "Run scripts/install-deps, or configure with -DQUENLITH_BUILD_TESTS=OFF to build without tests.")
  endif()
endfunction()
