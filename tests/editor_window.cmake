# editor window suites
