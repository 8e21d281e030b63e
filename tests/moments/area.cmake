# Recorded expectations of the moments tests (tests/moments/data).
target_compile_definitions(${VOREL_TEST_TARGET} PRIVATE MOMENTS_DATA_DIR="${area_dir}/data")
