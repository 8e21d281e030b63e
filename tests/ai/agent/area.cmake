# The vendors' streamed answers as their servers send them (tests/ai/data/streams).
target_compile_definitions(${VOREL_TEST_TARGET} PRIVATE AI_STREAMS_DIR="${area_dir}/../data/streams")
