# Links link_guard_probe.cpp with the release binary's link options: once with
# no forbidden call (the link works, so a failure below is the guard's), then
# once per call that static glibc serves only by loading modules, which must
# fail the link with the linker's warning or the missing wrapper.
# cmake -DCXX=... -DOPTIONS="OPTION;OPTION..." -DSOURCE=... -DWORK=... -P link_guard.cmake
set(options ${OPTIONS})

function(link_probe name result output)
    execute_process(
        COMMAND ${CXX} -std=c++20 -DPROBE_${name} ${options} ${SOURCE} -o ${WORK}/probe_${name}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(${result} ${status} PARENT_SCOPE)
    set(${output} "${out}" PARENT_SCOPE)
endfunction()

link_probe(none status out)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "a probe without forbidden calls does not link:\n${out}")
endif()

set(failures "")
foreach(call getpwnam getgrgid getaddrinfo dlopen iconv_open setlocale)
    link_probe(${call} status out)
    if(status EQUAL 0)
        string(APPEND failures "a call to ${call} links\n")
    elseif(NOT out MATCHES "Using '${call}' in statically linked applications"
           AND NOT out MATCHES "undefined reference to `__wrap_${call}'")
        string(APPEND failures "the link of ${call} fails for another reason:\n${out}\n")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every call that loads modules fails the release link")
