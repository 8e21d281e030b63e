# Runs the index statements on a real SQLite file of its own.
target_link_libraries(${VOREL_BENCH_TARGET} PRIVATE PkgConfig::SQLITE3)
