// The one source of the targets that only precompile headers for others.
