# The index tests run the full-text statements on a real SQLite database of their own.
target_link_libraries(${VOREL_TEST_TARGET} PRIVATE PkgConfig::SQLITE3)
