// The owner of a shared precompiled header (cmake/PrecompiledHeaders.cmake):
// CMake builds the header beside this file's object; the object is not used.
