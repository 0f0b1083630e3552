# What `make install` (cmake --install) and the Debian package put where, in the GNU directories
# under the prefix: the programs, the desktop entry and icons, the manual pages, the bash
# completion, and the demo dump with its palette as examples.
include(GNUInstallDirs)

set(memsift_data ${CMAKE_CURRENT_SOURCE_DIR}/data)
set(memsift_staged ${CMAKE_BINARY_DIR}/install-data)

install(TARGETS memsift-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${memsift_data}/completion/memsift-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_BINARY_DIR}/demo.bin ${CMAKE_BINARY_DIR}/demo.pal
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${memsift_data}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages and the changelog get the version, then gzip -9n (no name, no time stamp: the same
# bytes from every build).
set(manual_pages memsift-cli.1)
if(TARGET memsift)
    list(APPEND manual_pages memsift.1)
endif()
set(MEMSIFT_VERSION ${PROJECT_VERSION})
set(compressed)
foreach(page IN LISTS manual_pages)
    configure_file(${memsift_data}/man/${page} ${memsift_staged}/man/${page} @ONLY)
    list(APPEND compressed ${memsift_staged}/man/${page})
endforeach()
configure_file(${memsift_data}/changelog ${memsift_staged}/changelog COPYONLY)
list(APPEND compressed ${memsift_staged}/changelog)
set(gzipped)
foreach(file IN LISTS compressed)
    add_custom_command(OUTPUT ${file}.gz
        COMMAND gzip -9 --no-name --keep --force ${file}
        DEPENDS ${file}
        COMMENT "Compressing ${file}"
        VERBATIM)
    list(APPEND gzipped ${file}.gz)
endforeach()
add_custom_target(memsift_docs ALL DEPENDS ${gzipped})
foreach(page IN LISTS manual_pages)
    install(FILES ${memsift_staged}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${memsift_staged}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog's newest entry names the version being packaged.
file(STRINGS ${memsift_data}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^memsift \\(${PROJECT_VERSION}\\)")
    message(FATAL_ERROR "data/changelog starts with \"${changelog_head}\", not version ${PROJECT_VERSION}")
endif()

if(TARGET memsift)
    install(TARGETS memsift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${memsift_data}/memsift.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${memsift_data}/icons/memsift.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

    # The icon at the usual sizes, drawn from the SVG by rsvg-convert (Debian: librsvg2-bin).
    find_program(RSVG_CONVERT rsvg-convert)
    if(RSVG_CONVERT)
        set(icons)
        foreach(size 16 22 24 32 48 64 128 256)
            set(png ${memsift_staged}/icons/${size}x${size}/memsift.png)
            add_custom_command(OUTPUT ${png}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${memsift_staged}/icons/${size}x${size}
                COMMAND ${RSVG_CONVERT} --width ${size} --height ${size}
                        --output ${png} ${memsift_data}/icons/memsift.svg
                DEPENDS ${memsift_data}/icons/memsift.svg
                COMMENT "Drawing the ${size} x ${size} icon")
            list(APPEND icons ${png})
            install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
        endforeach()
        add_custom_target(memsift_icons ALL DEPENDS ${icons})
    else()
        message(WARNING "rsvg-convert not found (Debian: librsvg2-bin): only the SVG icon is installed")
    endif()
endif()
