# Gives a test the throwaway meet database that tests/database starts once per test run.
#
# The CTest fixture "meetdb" starts a PostgreSQL cluster with db/schema.sql and db/demo-meet.sql
# loaded (tests/support/pg-cluster.sh) before the first test that requires it and stops it after
# the last one. A test that needs the database:
#
#     include(${PROJECT_SOURCE_DIR}/tests/database/MeetDatabase.cmake)
#     hytek_add_qt_test(tst_startlist SOURCES tst_startlist.cpp LIBS hytek_answers LABELS database)
#     hytek_use_meet_database(tst_startlist)
#
# hytek_use_meet_database(<test>...) adds FIXTURES_REQUIRED meetdb, the label "database" and
# the environment variable HYTEK_TEST_PG_ENV, the path of the connection file. That file holds
# shell KEY=VALUE lines (HYTEK_TEST_PG_HOST, _PORT, _DATABASE, _USER, _PASSWORD, _DATA, ...);
# the test reads it at start and skips (QSKIP) with the file's path in the message when the
# variable is unset or the file is missing (PostgreSQL not installed, or the test run without
# CTest). Call it in the directory that adds the test. The file's path is also available as
# ${HYTEK_MEETDB_ENV_FILE}.
#
# Tests share one database for the whole run and may run in parallel: a test that writes
# (results, notices) should read back only what it wrote itself, for example the log rows with
# an id above the largest one it saw before, and should not assume that ids start at 1.

set(HYTEK_MEETDB_DIR "${CMAKE_BINARY_DIR}/pgtest")
set(HYTEK_MEETDB_ENV_FILE "${HYTEK_MEETDB_DIR}/connection.env")

function(hytek_use_meet_database)
    foreach(test IN LISTS ARGN)
        set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED meetdb)
        set_property(TEST ${test} APPEND PROPERTY LABELS database)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "HYTEK_TEST_PG_ENV=${HYTEK_MEETDB_ENV_FILE}")
        # The results intake's test compares whole tables (lanes among them) with the demo meet
        # as loaded: it runs ahead of the tests that store results of their own into it.
        if(NOT test STREQUAL "tst_resultsintake")
            set_property(TEST ${test} APPEND PROPERTY DEPENDS tst_resultsintake)
        endif()
    endforeach()
endfunction()
