# SIP engine (transport, STUN, accounts, calls): nothing beyond the folder's own dependencies.
