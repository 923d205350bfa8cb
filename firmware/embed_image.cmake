# Turns a firmware image file into the initializer that firmware/image_builder.h embeds,
# refusing a file that is not exactly one image long. Included by firmware/CMakeLists.txt;
# also runs on its own:
#   cmake -DIMAGE=<image file> -DOUTPUT=<initializer file> -P firmware/embed_image.cmake

set(BRINGUP_FIRMWARE_IMAGE_SIZE 55296)

function(bringup_embed_firmware_image image output)
  if(NOT EXISTS "${image}" OR IS_DIRECTORY "${image}")
    message(FATAL_ERROR "BRINGUP_FIRMWARE_IMAGE: no such file: ${image}")
  endif()
  file(SIZE "${image}" size)
  if(NOT size EQUAL BRINGUP_FIRMWARE_IMAGE_SIZE)
    message(FATAL_ERROR
      "BRINGUP_FIRMWARE_IMAGE: ${image} is ${size} bytes, but a firmware image is exactly "
      "${BRINGUP_FIRMWARE_IMAGE_SIZE} bytes: the three segments (12288, 14336 and 28672 bytes) "
      "one after the other, without the segment table and without any header.")
  endif()
  file(READ "${image}" hex HEX)
  # 16 bytes to a line, each as 0xNN followed by a comma.
  string(REPEAT "[0-9a-f]" 32 line)
  string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  file(WRITE "${output}.new" "// Generated from ${image}; do not edit.\n${hex}")
  # Rewritten only when the bytes change, so that a reconfigure does not rebuild the image.
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  bringup_embed_firmware_image("${IMAGE}" "${OUTPUT}")
endif()
