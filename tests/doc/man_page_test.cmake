# The manual page against the program: every result code that the program's result
# tables define is a tagged entry of the page's EXIT STATUS section, and the page
# renders without a warning from groff or man.
#
#   cmake -DSOURCE_DIR=<checkout> -DPAGE=<page> -P man_page_test.cmake

# The tables, read as the compiler sees them, so that a new code is checked the day
# it is defined. The update run's own codes and those its checks store are its exit
# status; the compatibility check's are the exit status of -p.
set(RUN_TABLES src/common/result.h src/checks/version.h src/checks/capacity.h)
set(COMPAT_TABLES src/checks/compat.h)

set(failures "")

# The integer constants named kRun..., kResult... or kCompat... in table, into out.
# Each must have a plain number as its value, or it could not be checked here.
function(read_codes table out)
    file(STRINGS "${SOURCE_DIR}/${table}" lines)
    set(codes "")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "constexpr[ \t]+int(32_t)?[ \t]+(k(Run|Result|Compat)[A-Za-z0-9_]*)")
            continue()
        endif()
        set(name "${CMAKE_MATCH_2}")
        if(NOT line MATCHES "${name}[ \t]*=[ \t]*(-?[0-9]+)[ \t]*;")
            message(FATAL_ERROR "${table}: the value of ${name} is not a plain number: ${line}")
        endif()
        list(APPEND codes "${CMAKE_MATCH_1}")
    endforeach()
    if(codes STREQUAL "")
        message(FATAL_ERROR "${table}: no result codes found; has the table moved?")
    endif()
    set(${out} "${codes}" PARENT_SCOPE)
endfunction()

# The page's EXIT STATUS section: the codes that tag a .TP entry, all of them into
# all_out and those of the subsection "Update run" into run_out.
function(read_page_tags all_out run_out)
    file(STRINGS "${PAGE}" lines)
    set(section "")
    set(subsection "")
    set(tag_next FALSE)
    set(all "")
    set(run "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^\\.SH[ \t]+\"?([^\"]*)")
            set(section "${CMAKE_MATCH_1}")
            set(subsection "")
        elseif(line MATCHES "^\\.SS[ \t]+\"?([^\"]*)")
            set(subsection "${CMAKE_MATCH_1}")
        elseif(tag_next)
            # A tag such as '.BR 21 ", stage " P' or '\fB62\fP': its first word.
            string(REGEX REPLACE "^\\.[BIR]+[ \t]+" "" tag "${line}")
            string(REGEX REPLACE "\\\\f[BIRP]" "" tag "${tag}")
            string(REGEX REPLACE "^\"" "" tag "${tag}")
            if(section STREQUAL "EXIT STATUS" AND tag MATCHES "^(-?[0-9]+)([^0-9]|$)")
                list(APPEND all "${CMAKE_MATCH_1}")
                if(subsection STREQUAL "Update run")
                    list(APPEND run "${CMAKE_MATCH_1}")
                endif()
            endif()
        endif()
        set(tag_next FALSE)
        if(line MATCHES "^\\.TP([ \t]|$)")
            set(tag_next TRUE)
        endif()
    endforeach()
    set(${all_out} "${all}" PARENT_SCOPE)
    set(${run_out} "${run}" PARENT_SCOPE)
endfunction()

read_page_tags(page_all page_run)
if(page_run STREQUAL "")
    message(FATAL_ERROR "${PAGE}: no tagged codes under EXIT STATUS, Update run")
endif()

foreach(table IN LISTS RUN_TABLES COMPAT_TABLES)
    read_codes(${table} codes)
    list(FIND RUN_TABLES ${table} is_run)
    foreach(code IN LISTS codes)
        if(is_run GREATER -1)
            list(FIND page_run ${code} found)
            set(where "EXIT STATUS, Update run")
        else()
            list(FIND page_all ${code} found)
            set(where "EXIT STATUS")
        endif()
        if(found EQUAL -1)
            string(APPEND failures "result code ${code} of ${table} is not a tag under ${where}\n")
        endif()
    endforeach()
endforeach()

# Rendering: any word on standard error is a warning a reader would be shown.
function(check_render label)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
    if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
        set(failures "${failures}${label} (exit ${status}):\n${errors}\n" PARENT_SCOPE)
    endif()
endfunction()

find_program(GROFF groff REQUIRED)
find_program(MAN man REQUIRED)
check_render("groff -man -ww -z" ${GROFF} -man -ww -z "${PAGE}")
foreach(width 65 80 132)
    check_render("groff -man -ww -Tutf8 at ${width} columns"
        ${GROFF} -man -ww -z -Tutf8 -rLL=${width}n "${PAGE}")
    check_render("man --warnings -l at ${width} columns"
        ${CMAKE_COMMAND} -E env MANWIDTH=${width} MANPAGER=cat PAGER=cat
        ${MAN} --warnings -l "${PAGE}")
endforeach()

if(NOT failures STREQUAL "")
    message(FATAL_ERROR "${failures}")
endif()
