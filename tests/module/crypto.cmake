# Tests of the token module's crypto entries (added with the entries).
