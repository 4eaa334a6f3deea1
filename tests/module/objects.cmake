# Tests of the token module's objects entries (added with the entries).
