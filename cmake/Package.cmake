# The Debian package (make package): what cmake/Install.cmake installs, under /usr, with its
# dependencies read from the programs' shared libraries by dpkg-shlibdeps (Debian: dpkg-dev).
set(MEMSIFT_MAINTAINER "Memsift developers <maintainers@memsift.invalid>"
    CACHE STRING "The Debian package's maintainer, as Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME memsift)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Memsift developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and extract 8-bit indexed pictures in raw binary dumps")
# Lines as the control file shows them (at most 80 characters; "." alone is an empty line).
set(CPACK_PACKAGE_DESCRIPTION [=[
Memsift shows any file as pixels, one byte a pixel through a palette of 256
colours of 6-bit DAC values, as the VGA mode 13h of old PC programs drew them.
Turn the row width, the offset and the zoom until a picture in a memory or
screen dump appears, find its palette in the dump, and export what you found
as PCX, BMP, PNG, indexed PNG or JPEG, or the palette in the common palette
file formats.
.
memsift-cli writes the same exports from scripts, without a display, and
finds row widths, palettes and pictures in dumps of any size by itself.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MEMSIFT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# memsift-cli loads libpng and libjpeg only when it writes PNG or JPEG (cmake/CliStartup.cmake),
# so dpkg-shlibdeps cannot see them there; the window links them and brings them in. Without the
# window they are named here.
get_target_property(cli_on_demand memsift-cli MEMSIFT_IMAGE_LIBS_ON_DEMAND)
if(cli_on_demand AND NOT TARGET memsift)
    set(image_packages)
    foreach(library PNG::PNG JPEG::JPEG)
        get_target_property(location ${library} IMPORTED_LOCATION)
        file(REAL_PATH ${location} real)
        execute_process(COMMAND dpkg-query --search ${real}
                        OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
        if(NOT failed AND owner MATCHES "^([^:]+):")
            list(APPEND image_packages ${CMAKE_MATCH_1})
        endif()
    endforeach()
    list(JOIN image_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()
include(CPack)
