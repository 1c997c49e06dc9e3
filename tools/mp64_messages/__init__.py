"""mp64-messages, the generator of message wrappers from a network database,
in the rooms of its work: database (reading it through canmatrix and checking
what the host's frame can carry), names (C++ names and each message's plan),
header (writing the C++), cli (the command line). tools/mp64-messages runs
cli.main."""
