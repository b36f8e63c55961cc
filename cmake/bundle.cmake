# Assembles the relocatable application bundle build/Zelvo.app on every build.
set(ZELVO_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Zelvo.app)
set(ZELVO_WHISPER_SERVER "" CACHE FILEPATH "A built whisper-server to put into the bundle")

configure_file(${CMAKE_SOURCE_DIR}/cmake/Info.json.in ${CMAKE_BINARY_DIR}/Info.json @ONLY)

add_executable(make_cues tools/make_cues.cpp)

set(bundle_commands
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELVO_BUNDLE_DIR}/bin ${ZELVO_BUNDLE_DIR}/share/zelvo/sounds
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zelvo> ${ZELVO_BUNDLE_DIR}/bin/zelvo
  COMMAND $<TARGET_FILE:make_cues> ${ZELVO_BUNDLE_DIR}/share/zelvo/sounds
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/share/zelvo ${ZELVO_BUNDLE_DIR}/share/zelvo
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/Info.json ${ZELVO_BUNDLE_DIR}/Info.json)
if(ZELVO_WHISPER_SERVER)
  list(APPEND bundle_commands
    COMMAND ${CMAKE_COMMAND} -E copy ${ZELVO_WHISPER_SERVER} ${ZELVO_BUNDLE_DIR}/bin/whisper-server)
endif()

add_custom_target(bundle ALL ${bundle_commands}
  DEPENDS zelvo make_cues ${CMAKE_BINARY_DIR}/Info.json
  COMMENT "Assembling ${ZELVO_BUNDLE_DIR}"
  VERBATIM)
