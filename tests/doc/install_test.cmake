# cmake --install lays out the program under sbin and its manual page under
# share/man/man8, both as they were built.
#
#   cmake -DBUILD_DIR=<build tree> -DSOURCE_DIR=<checkout> -DPREFIX=<scratch> -P install_test.cmake

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

set(failures "")
foreach(pair "sbin/updater=${BUILD_DIR}/updater" "share/man/man8/updater.8=${SOURCE_DIR}/doc/updater.8")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 installed)
    list(GET pair 1 original)
    if(NOT EXISTS "${PREFIX}/${installed}")
        string(APPEND failures "${installed} is not installed\n")
        continue()
    endif()
    file(SHA256 "${PREFIX}/${installed}" got)
    file(SHA256 "${original}" want)
    if(NOT got STREQUAL want)
        string(APPEND failures "${installed} differs from ${original}\n")
    endif()
endforeach()
execute_process(COMMAND test -x "${PREFIX}/sbin/updater" RESULT_VARIABLE executable)
if(NOT executable EQUAL 0)
    string(APPEND failures "sbin/updater is not executable\n")
endif()
file(REMOVE_RECURSE "${PREFIX}")

if(NOT failures STREQUAL "")
    message(FATAL_ERROR "${failures}")
endif()
