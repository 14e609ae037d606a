# The wire's libraries: gRPC, protobuf and abseil, and libphonenumber, which is built on the same
# protobuf and abseil. Three targets name them for the rest of the build:
#   mavunt::grpc         gRPC++ and everything below it
#   mavunt::protobuf     the protobuf runtime of the generated messages
#   mavunt::phonenumber  the phone number library
#
# With MAVUNT_STATIC_WIRE (the default) they come from the static archives Debian's -dev packages
# ship, linked into each program as one group: a started program then maps a handful of shared
# libraries fewer than the ~90 of gRPC, abseil and protobuf, and the dynamic loader has their
# relocations and symbol look-ups no more to do. libphonenumber goes in statically with them, so
# that one copy of protobuf and abseil is in the process (its shared library would bring the
# shared protobuf and abseil back beside the static ones). The system's own libraries under them
# (OpenSSL, zlib, ICU, the C runtime) stay shared: other libraries of the process use them too.
# When an archive is missing the build says which and falls back to the shared libraries.

option(MAVUNT_STATIC_WIRE
       "Link gRPC, protobuf, abseil and libphonenumber from their static archives" ON)

# Libraries that stay shared even in the static link (pkg-config's names, without "lib").
set(_mavunt_wire_shared z ssl crypto dl pthread atomic rt m icuuc icui18n icudata)

function(_mavunt_wire_static_link result)
    # The order pkg-config gives for a static link; the group below makes the order moot.
    set(names ${GRPCPP_STATIC_LIBRARIES} protobuf phonenumber icuuc icui18n)
    list(REMOVE_DUPLICATES names)
    set(archives)
    set(shared)
    foreach(name IN LISTS names)
        if(name IN_LIST _mavunt_wire_shared)
            list(APPEND shared ${name})
            continue()
        endif()
        find_library(MAVUNT_WIRE_ARCHIVE_${name} NAMES lib${name}.a NO_CACHE)
        if(NOT MAVUNT_WIRE_ARCHIVE_${name})
            message(WARNING "MAVUNT_STATIC_WIRE: lib${name}.a is missing; the wire's libraries "
                            "are linked shared")
            set(${result} "" PARENT_SCOPE)
            return()
        endif()
        set(target mavunt_wire_archive_${name})
        add_library(${target} STATIC IMPORTED GLOBAL)
        set_target_properties(${target} PROPERTIES IMPORTED_LOCATION
                                                   ${MAVUNT_WIRE_ARCHIVE_${name}})
        list(APPEND archives ${target})
    endforeach()
    list(JOIN archives "," group)
    set(${result} "$<LINK_GROUP:RESCAN,${group}>;${shared}" PARENT_SCOPE)
endfunction()

set(_mavunt_wire_link "")
if(MAVUNT_STATIC_WIRE)
    _mavunt_wire_static_link(_mavunt_wire_link)
endif()

add_library(mavunt_wire_grpc INTERFACE)
add_library(mavunt_wire_protobuf INTERFACE)
add_library(mavunt_wire_phonenumber INTERFACE)
if(_mavunt_wire_link)
    message(STATUS "gRPC, protobuf, abseil and libphonenumber: static archives")
    # The headers are those of the same packages; the archives are one group, so each target
    # links all of it and the linker takes only what is used.
    target_include_directories(mavunt_wire_grpc INTERFACE ${GRPCPP_INCLUDE_DIRS})
    target_compile_options(mavunt_wire_grpc INTERFACE ${GRPCPP_CFLAGS_OTHER})
    foreach(target mavunt_wire_grpc mavunt_wire_protobuf mavunt_wire_phonenumber)
        target_link_libraries(${target} INTERFACE ${_mavunt_wire_link} Threads::Threads)
    endforeach()
else()
    message(STATUS "gRPC, protobuf, abseil and libphonenumber: shared libraries")
    target_link_libraries(mavunt_wire_grpc INTERFACE PkgConfig::GRPCPP)
    target_link_libraries(mavunt_wire_protobuf INTERFACE protobuf::libprotobuf)
    target_link_libraries(mavunt_wire_phonenumber INTERFACE phonenumber)
endif()
add_library(mavunt::grpc ALIAS mavunt_wire_grpc)
add_library(mavunt::protobuf ALIAS mavunt_wire_protobuf)
add_library(mavunt::phonenumber ALIAS mavunt_wire_phonenumber)
