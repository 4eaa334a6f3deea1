# Tests of the token module's keys entries (added with the entries).
