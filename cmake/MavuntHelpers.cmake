# Small helpers so that adding a library, a test or a benchmark takes a few lines.

# Our own targets only; generated code is built without warnings (proto/CMakeLists.txt).
set(MAVUNT_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(MAVUNT_WERROR)
    list(APPEND MAVUNT_WARNINGS -Werror)
endif()
# The sanitizers' instrumentation makes GCC 12 see uninitialised reads in Qt's and the standard
# library's inline code that are not there; the plain build keeps the check.
if(MAVUNT_SANITIZE)
    list(APPEND MAVUNT_WARNINGS -Wno-maybe-uninitialized)
endif()

# mavunt_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Makes the static library target mavunt_<name>. DEPS are the dependencies its headers need
# (PUBLIC); PRIVATE_DEPS the ones only its sources use. Its include root holds its own headers
# only (see mavunt_expose_headers), so an include of another layer resolves only for a target
# that links that layer.
function(mavunt_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(mavunt_${name} STATIC ${ARG_SOURCES})
    target_include_directories(mavunt_${name} PUBLIC ${PROJECT_BINARY_DIR}/include/mavunt_${name})
    target_compile_options(mavunt_${name} PRIVATE ${MAVUNT_WARNINGS})
    target_link_libraries(mavunt_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    if(MAVUNT_RELEASE)
        target_compile_definitions(mavunt_${name} PUBLIC MAVUNT_RELEASE=1)
    endif()
    # Runs when the folder is done, so sources added later with target_sources count too.
    # (EVAL: a deferred call would read ${name} only when it runs.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL mavunt_expose_headers mavunt_${name})")
    mavunt_note_imported_targets()
endfunction()

# Links every header among the target's sources into <build>/include/<target>/, at its path
# below src/ ("db/engine/database.h"): the target's include root.
function(mavunt_expose_headers target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(root ${PROJECT_BINARY_DIR}/include/${target})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    foreach(source ${sources})
        if(source MATCHES "\\.h$")
            get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
            file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${path})
            if(relative MATCHES "^\\.\\.")
                continue()
            endif()
            get_filename_component(folder ${root}/${relative} DIRECTORY)
            file(MAKE_DIRECTORY ${folder})
            file(CREATE_LINK ${path} ${root}/${relative} SYMBOLIC)
        endif()
    endforeach()
endfunction()

# mavunt_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [ENV ...] [TIMEOUT s]
#                  [WRAPPER cmd args...])
# A Qt Test program run by CTest, headless; WRAPPER runs it through a command and its arguments
# (e.g. scripts/with-keyring).
function(mavunt_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV;WRAPPER" ${ARGN})
    add_executable(test_${name} ${ARG_SOURCES})
    target_compile_options(test_${name} PRIVATE ${MAVUNT_WARNINGS})
    target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(test_${name} PRIVATE Qt6::Test ${ARG_DEPS})
    add_test(NAME ${name} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:test_${name}>)
    mavunt_note_imported_targets()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    # The offscreen platform's own screen is 800 x 600; the windows are sized to fit their screen,
    # so the tests give it a desktop's.
    # Each test also carries its folder's name (core, db, cloud, backend, ...) as a label.
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        LABELS "${folder};${ARG_LABELS}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/support/offscreen_screen.json;MAVUNT_SOURCE_DIR=${PROJECT_SOURCE_DIR};MAVUNT_BINARY_DIR=${PROJECT_BINARY_DIR};${ARG_ENV}")
endfunction()

# mavunt_add_bench(<name> SOURCES ... [DEPS ...])
# A Google Benchmark program; not run by the tests.
function(mavunt_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(bench_${name} ${ARG_SOURCES})
    target_compile_options(bench_${name} PRIVATE ${MAVUNT_WARNINGS})
    target_link_libraries(bench_${name} PRIVATE benchmark::benchmark ${ARG_DEPS})
    # The figures and the database every benchmark makes alike.
    target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
endfunction()

# mavunt_use_recogniser(<target>)
# A test or benchmark that runs the speech recogniser by itself, as the yardstick of what the
# live stream should find: its headers and library, and its model folder as
# MAVUNT_SPEECH_MODEL_DIR. Its pkg-config file names an include folder that Debian does not ship:
# only the folders that exist are given.
function(mavunt_use_recogniser target)
    pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx)
    pkg_get_variable(POCKETSPHINX_MODEL_DIR pocketsphinx modeldir)
    foreach(dir IN LISTS POCKETSPHINX_INCLUDE_DIRS)
        if(EXISTS "${dir}")
            target_include_directories(${target} PRIVATE "${dir}")
        endif()
    endforeach()
    target_link_libraries(${target} PRIVATE ${POCKETSPHINX_LINK_LIBRARIES})
    target_compile_definitions(${target}
        PRIVATE MAVUNT_SPEECH_MODEL_DIR="${POCKETSPHINX_MODEL_DIR}")
endfunction()

# mavunt_write_link_items(<folder>)
# Writes, when the build is generated, a file <folder>/<target>.txt for every target the build
# makes: the link items it names and those it hands on, one a line, with the generator expressions
# evaluated for that target. The file API's target graph keeps no mark of a library named by its
# path (`$<TARGET_FILE:...>` or the archive itself), so the layer check of the build reads it here.
# Deferred to the end of the top folder, after every target is made.
function(mavunt_write_link_items folder)
    # Written anew each time: a target that is gone leaves no file behind.
    file(REMOVE_RECURSE "${folder}")
    # A deferred call reads its arguments' variables when it runs: the folder goes in as text.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] \
                                             CALL _mavunt_write_link_items [[${folder}]])")
endfunction()

function(_mavunt_collect_targets dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        _mavunt_collect_targets("${subdir}" more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The files an imported target stands for and what it hands on, as written.
function(_mavunt_imported_files target out)
    set(properties IMPORTED_LOCATION IMPORTED_IMPLIB IMPORTED_OBJECTS INTERFACE_LINK_LIBRARIES
                   INTERFACE_LINK_OPTIONS)
    get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
    foreach(config IN LISTS configs)
        string(TOUPPER "${config}" config)
        list(APPEND properties IMPORTED_LOCATION_${config} IMPORTED_IMPLIB_${config}
                               IMPORTED_OBJECTS_${config})
    endforeach()
    set(files "")
    foreach(property IN LISTS properties)
        get_target_property(value ${target} ${property})
        if(value)
            list(APPEND files ${value})
        endif()
    endforeach()
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

# mavunt_note_imported_targets()
# Notes, when the calling folder is done, what each imported target made there stands for: from
# the top folder, where the link items are written, an imported target of another folder is out
# of sight, and one can stand for a library of the build (IMPORTED_LOCATION set to its archive).
# mavunt_add_library and mavunt_add_test call it for their folders.
function(mavunt_note_imported_targets)
    get_property(noted DIRECTORY PROPERTY MAVUNT_IMPORTED_NOTED)
    if(NOT noted)
        set_property(DIRECTORY PROPERTY MAVUNT_IMPORTED_NOTED TRUE)
        cmake_language(DEFER CALL _mavunt_note_imported_targets)
    endif()
endfunction()

function(_mavunt_note_imported_targets)
    get_property(imported DIRECTORY PROPERTY IMPORTED_TARGETS)
    foreach(target IN LISTS imported)
        _mavunt_imported_files(${target} files)
        set_property(GLOBAL APPEND PROPERTY MAVUNT_IMPORTED_FILES_${target} "${files}")
    endforeach()
endfunction()

# What the imported targets among `items` (and those they name, in turn) stand for that could
# name a file of the build: paths, "-l" forms, library file names and the expressions that give
# a target's file. Other texts (a package's own expressions) are left out, so none of them is
# evaluated out of its place.
function(_mavunt_imported_texts items out)
    set(texts "")
    foreach(item IN LISTS items)
        string(REGEX REPLACE "^\\$<LINK_ONLY:([^<>$]+)>$" "\\1" name "${item}")
        if(NOT name MATCHES "^[A-Za-z0-9_.+:-]+$")
            continue()
        endif()
        get_property(known GLOBAL PROPERTY MAVUNT_IMPORTED_TEXTS_${name} SET)
        if(NOT known)
            # Set first: a cycle of imported targets ends here.
            set_property(GLOBAL PROPERTY MAVUNT_IMPORTED_TEXTS_${name} "")
            set(files "")
            if(TARGET ${name})
                get_target_property(imported ${name} IMPORTED)
                if(imported)
                    _mavunt_imported_files(${name} files)
                endif()
            else()
                get_property(files GLOBAL PROPERTY MAVUNT_IMPORTED_FILES_${name})
            endif()
            set(own "")
            foreach(file IN LISTS files)
                if(file MATCHES "/|^-l|^lib.*\\.(a|so)$|\\$<TARGET_(LINKER_|SONAME_)?FILE")
                    list(APPEND own "${file}")
                endif()
            endforeach()
            _mavunt_imported_texts("${files}" further)
            list(APPEND own ${further})
            list(REMOVE_DUPLICATES own)
            set_property(GLOBAL PROPERTY MAVUNT_IMPORTED_TEXTS_${name} "${own}")
        endif()
        get_property(found GLOBAL PROPERTY MAVUNT_IMPORTED_TEXTS_${name})
        list(APPEND texts ${found})
    endforeach()
    list(REMOVE_DUPLICATES texts)
    set(${out} "${texts}" PARENT_SCOPE)
endfunction()

function(_mavunt_write_link_items folder)
    _mavunt_collect_targets("${PROJECT_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "UTILITY")
            continue()
        endif()
        set(items "")
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES LINK_OPTIONS
                         INTERFACE_LINK_OPTIONS)
            if(type STREQUAL "INTERFACE_LIBRARY" AND NOT property MATCHES "^INTERFACE_")
                continue()
            endif()
            get_target_property(value ${target} ${property})
            if(value)
                list(APPEND items ${value})
            endif()
        endforeach()
        _mavunt_imported_texts("${items}" imported)
        list(APPEND items ${imported})
        # Expressions that only a link line may evaluate give their items as they stand.
        foreach(linkOnly LINK_ONLY LINK_GROUP LINK_LIBRARY DEVICE_LINK HOST_LINK)
            string(REPLACE "$<${linkOnly}:" "$<1:" items "${items}")
        endforeach()
        string(REPLACE "$<LINK_LANGUAGE:" "$<IF:1,1," items "${items}")
        string(REPLACE "$<LINK_LANGUAGE>" "CXX" items "${items}")
        list(JOIN items "\n" content)
        file(GENERATE OUTPUT "${folder}/${target}.txt" CONTENT "${content}\n" TARGET ${target})
    endforeach()
endfunction()
