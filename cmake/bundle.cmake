# Assembles the relocatable application bundle build/Zelvo.app on every build.
set(ZELVO_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Zelvo.app)
set(ZELVO_WHISPER_SERVER "" CACHE FILEPATH "A built whisper-server to put into the bundle")
# Without a key the bundle is unsigned, and such a copy cannot update itself.
set(ZELVO_SIGNING_KEY "" CACHE FILEPATH "A key file of zelvo-release keygen to sign the bundle with")

configure_file(${CMAKE_SOURCE_DIR}/cmake/Info.json.in ${CMAKE_BINARY_DIR}/Info.json @ONLY)

add_executable(make_cues tools/make_cues.cpp)

# A signature of an earlier build would no longer match the files.
set(bundle_commands
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZELVO_BUNDLE_DIR}/signature
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELVO_BUNDLE_DIR}/bin ${ZELVO_BUNDLE_DIR}/share/zelvo/sounds
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zelvo> ${ZELVO_BUNDLE_DIR}/bin/zelvo
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zelvo-ctl> ${ZELVO_BUNDLE_DIR}/bin/zelvo-ctl
  COMMAND $<TARGET_FILE:make_cues> ${ZELVO_BUNDLE_DIR}/share/zelvo/sounds
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/share/zelvo ${ZELVO_BUNDLE_DIR}/share/zelvo
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/Info.json ${ZELVO_BUNDLE_DIR}/Info.json)
if(ZELVO_WHISPER_SERVER)
  # Its libraries beside it (RPATH $ORIGIN), ggml's CPU backend variants among them, which
  # it looks for in its own folder.
  get_filename_component(whisper_server_dir ${ZELVO_WHISPER_SERVER} DIRECTORY)
  file(GLOB whisper_server_libraries ${whisper_server_dir}/lib*.so ${whisper_server_dir}/lib*.so.*)
  list(APPEND bundle_commands
    COMMAND ${CMAKE_COMMAND} -E copy ${ZELVO_WHISPER_SERVER} ${ZELVO_BUNDLE_DIR}/bin/whisper-server)
  if(whisper_server_libraries)
    list(APPEND bundle_commands COMMAND ${CMAKE_COMMAND} -E copy ${whisper_server_libraries} ${ZELVO_BUNDLE_DIR}/bin)
  endif()
endif()

set(bundle_depends zelvo zelvo-ctl make_cues ${CMAKE_BINARY_DIR}/Info.json)
if(ZELVO_SIGNING_KEY)
  # Only a bundle its owner alone can write is signed, whatever the umask of the build.
  list(APPEND bundle_commands COMMAND chmod -R go-w ${ZELVO_BUNDLE_DIR}
    COMMAND $<TARGET_FILE:zelvo-release> sign ${ZELVO_SIGNING_KEY} ${ZELVO_BUNDLE_DIR})
  list(APPEND bundle_depends zelvo-release)
endif()

add_custom_target(bundle ALL ${bundle_commands}
  DEPENDS ${bundle_depends}
  COMMENT "Assembling ${ZELVO_BUNDLE_DIR}"
  VERBATIM)
