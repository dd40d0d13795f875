#pragma once

// What the database connection needs of the platform's sockets besides waiting on them and
// resolving names: one file per platform.

// Ends every wait on the socket at once (the connection's reads and writes then fail), from any
// thread. For quitting while the database does not answer.
void interruptSocket(int socket);
