# GoogleTest and GoogleMock built from the sources that Debian's googletest package ships,
# for a cross build that cannot link the host's prebuilt libraries. Gives the same
# GTest::gtest, GTest::gmock, GTest::gtest_main and GTest::gmock_main targets as find_package.
set(ZANDIVO_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")

block()
  set(INSTALL_GTEST OFF)
  add_subdirectory(${ZANDIVO_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endblock()

# Someone else's code: our warning set does not apply to it.
foreach(target IN ITEMS gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()
