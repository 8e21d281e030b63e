# The index tests run the full-text statements on a real SQLite database of their own.
target_link_libraries(${VOREL_TEST_TARGET} PRIVATE PkgConfig::SQLITE3)
# Files in the shapes other programs write.
target_compile_definitions(${VOREL_TEST_TARGET} PRIVATE WORLDINFO_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
