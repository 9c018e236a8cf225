# Build settings fixed into a generated header: the token key, the web addresses and the credits
# (their values are options, cmake/Options.cmake).
set(QUORVI_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QUORVI_GENERATED_DIR})

if(QUORVI_KEY_FILE)
  file(READ "${QUORVI_KEY_FILE}" _quorvi_key)
else()
  set(_generated_key_file ${CMAKE_BINARY_DIR}/quorvi_fernet.key)
  if(NOT EXISTS ${_generated_key_file})
    # 32 random bytes from the OS, written as URL-safe base64; kept across re-configures.
    execute_process(COMMAND openssl rand -base64 32
      OUTPUT_VARIABLE _quorvi_key OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "Could not generate the token key (openssl rand failed)")
    endif()
    string(REPLACE "+" "-" _quorvi_key "${_quorvi_key}")
    string(REPLACE "/" "_" _quorvi_key "${_quorvi_key}")
    file(WRITE ${_generated_key_file} "${_quorvi_key}")
    file(CHMOD ${_generated_key_file} PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  file(READ ${_generated_key_file} _quorvi_key)
endif()
string(STRIP "${_quorvi_key}" _quorvi_key)
string(LENGTH "${_quorvi_key}" _len)
if(NOT _len EQUAL 44)
  message(FATAL_ERROR "The token key must be 44 characters of URL-safe base64")
endif()

# The key goes only into this generated header inside the build tree; it is never printed.
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in ${QUORVI_GENERATED_DIR}/build_settings.h @ONLY)
unset(_quorvi_key)
