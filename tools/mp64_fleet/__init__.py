"""mp64-fleet, a fleet of recordings through a plug-in on Dask, in the rooms of
its work: recordings (what the command line names), builds (a plug-in and its
host simulator, as bytes for the workers), work (a worker's task: run, judge,
compare; standard library only, it travels by value), fleet (the cluster and
the stream of results), junit and summary_page (the outputs), cli (the command
line). tools/mp64-fleet runs cli.main."""
