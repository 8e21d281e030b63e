# The runtime entry point must be exported from this test binary as it is from vorel.
target_sources(${VOREL_TEST_TARGET} PRIVATE $<TARGET_OBJECTS:vorel_ort_export>)
target_link_libraries(${VOREL_TEST_TARGET} PRIVATE ${CMAKE_DL_LIBS})
target_link_options(${VOREL_TEST_TARGET} PRIVATE "-Wl,--export-dynamic-symbol=OrtGetApiBase")
set_target_properties(${VOREL_TEST_TARGET} PROPERTIES BUILD_RPATH "${VOREL_ORT_DIR}")
