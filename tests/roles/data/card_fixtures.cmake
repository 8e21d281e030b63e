# The card fixtures are written by a script of ours at build time (nothing taken from other
# programs); the test binaries find them, the script and the Python that runs it through defines.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VOREL_CARD_FIXTURE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/make_card_fixtures.py)
set(VOREL_CARD_FIXTURES ${CMAKE_BINARY_DIR}/tests/card_fixtures)
if(NOT TARGET vorel_card_fixtures)
  add_custom_command(
    OUTPUT ${VOREL_CARD_FIXTURES}/.stamp
    COMMAND ${Python3_EXECUTABLE} ${VOREL_CARD_FIXTURE_SCRIPT} ${VOREL_CARD_FIXTURES}
    COMMAND ${CMAKE_COMMAND} -E touch ${VOREL_CARD_FIXTURES}/.stamp
    DEPENDS ${VOREL_CARD_FIXTURE_SCRIPT}
    COMMENT "Writing the character-card fixtures")
  add_custom_target(vorel_card_fixtures DEPENDS ${VOREL_CARD_FIXTURES}/.stamp)
endif()
add_dependencies(${VOREL_TEST_TARGET} vorel_card_fixtures)
target_compile_definitions(${VOREL_TEST_TARGET} PRIVATE
  VOREL_CARD_FIXTURES="${VOREL_CARD_FIXTURES}"
  VOREL_CARD_FIXTURE_SCRIPT="${VOREL_CARD_FIXTURE_SCRIPT}"
  VOREL_PYTHON3="${Python3_EXECUTABLE}")
