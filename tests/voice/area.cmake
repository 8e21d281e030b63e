# The recorded audio the voice tests read, made by scripts/make_voice_fixtures.sh.
target_compile_definitions(${VOREL_TEST_TARGET} PRIVATE VOREL_VOICE_FIXTURES="${CMAKE_SOURCE_DIR}/tests/voice/fixtures")
