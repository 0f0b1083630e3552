# How memsift-cli is linked so that it starts about as fast as an empty C++ program does
# (bench/cli_startup.sh measures both):
# - libstdc++ and libgcc are linked in, not loaded: loading and relocating libstdc++.so was the
#   largest part of the start. --gc-sections then drops the parts of libstdc++ memsift-cli does
#   not call, and the relocations that came with them.
# - libpng and libjpeg are loaded on first use (src/cli/image_libs_on_demand.cpp): only PNG and
#   JPEG exports need them, and with zlib and libm they were the next largest part.
# - The core is compiled with -fno-math-errno: sqrt and its kin are then single instructions, as
#   nothing here reads errno after them, and libm need not be loaded for them.
# Not in sanitizer or fuzz builds: their runtimes replace the allocator and intercept libstdc++'s
# entry points, which needs the shared libstdc++ and every library linked as usual.

# Returns in `out` the soname of the shared library behind an imported target, or "" when there is
# none (a static library, or no objdump to read it with).
function(memsift_soname target out)
    set(${out} "" PARENT_SCOPE)
    foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_NOCONFIG)
        get_target_property(location ${target} ${property})
        if(location)
            break()
        endif()
    endforeach()
    if(NOT location OR NOT CMAKE_OBJDUMP)
        return()
    endif()
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${location}
                    OUTPUT_VARIABLE headers ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND headers MATCHES "SONAME +([^ \n]+)")
        set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    endif()
endfunction()

option(MEMSIFT_FAST_CLI_START "Link memsift-cli for a fast start (see cmake/CliStartup.cmake)" ON)
if(MEMSIFT_FAST_CLI_START AND NOT MEMSIFT_SANITIZE AND NOT MEMSIFT_BUILD_FUZZ)
    target_link_options(memsift-cli PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
    target_compile_options(memsift_core PRIVATE -fno-math-errno)

    memsift_soname(PNG::PNG png_soname)
    memsift_soname(JPEG::JPEG jpeg_soname)
    if(png_soname AND jpeg_soname)
        # The core links libpng and libjpeg for every target that links it, except those that set
        # MEMSIFT_IMAGE_LIBS_ON_DEMAND: they bring their own stand-ins.
        get_target_property(core_libs memsift_core INTERFACE_LINK_LIBRARIES)
        set(on_demand "$<BOOL:$<TARGET_PROPERTY:MEMSIFT_IMAGE_LIBS_ON_DEMAND>>")
        list(TRANSFORM core_libs REPLACE "^(PNG::PNG|JPEG::JPEG)$" "$<$<NOT:${on_demand}>:\\1>")
        set_target_properties(memsift_core PROPERTIES INTERFACE_LINK_LIBRARIES "${core_libs}")

        target_sources(memsift-cli PRIVATE src/cli/image_libs_on_demand.cpp)
        # The stand-ins see the libraries' headers through the targets, without linking them.
        target_include_directories(memsift-cli PRIVATE
            $<TARGET_PROPERTY:PNG::PNG,INTERFACE_INCLUDE_DIRECTORIES>
            $<TARGET_PROPERTY:JPEG::JPEG,INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(memsift-cli PRIVATE
            MEMSIFT_PNG_SONAME="${png_soname}" MEMSIFT_JPEG_SONAME="${jpeg_soname}")
        set_target_properties(memsift-cli PROPERTIES MEMSIFT_IMAGE_LIBS_ON_DEMAND ON)
        target_link_libraries(memsift-cli PRIVATE ${CMAKE_DL_LIBS})
    endif()
endif()
