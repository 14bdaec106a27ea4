#pragma once
// The standard descriptors of a program.
namespace velmar {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the program (or a library it loads) opens later takes one of
// them and receives what is meant for standard output or standard error.
// Called first thing in main. Returns the descriptors that were closed, as
// bits (1 << Fd): a program whose output was closed can say so.
unsigned EnsureStandardDescriptors();

// Whether the reader of Fd has gone (a pipe whose reading end is closed, a
// terminal hung up). Never blocks.
bool OutputGone(int Fd);

}  // namespace velmar
