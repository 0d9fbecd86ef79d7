# editor suites
