// The real peers of the mail-client tests (private network namespace, test CA, Dovecot).
#include "../backends_clients/peers.cpp"
