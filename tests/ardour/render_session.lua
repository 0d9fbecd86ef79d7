-- Renders the test's input through a plug-in in a headless session: a player track feeds a take
-- bus feeds a track that records it, the plug-in is inserted on the take, and the master bus is exported.
-- Settings come from the environment (ardour7-lua passes no arguments to a script):
--   DRALVENOR_SESSION_DIR, DRALVENOR_PLUGIN_NAME, DRALVENOR_PLUGIN_TYPE (VST3 or LV2),
--   DRALVENOR_PARAMETERS ("index=value;..." in the plug-in's control values) or DRALVENOR_PRESET (the
--   label of a preset to load instead), DRALVENOR_FRAMES,
--   DRALVENOR_EXPORT_PRESET (uuid), DRALVENOR_BLOCK (the engine's period), DRALVENOR_LATENCY (what the
--   plug-in reports with these settings), DRALVENOR_PLAYER_FILE (the input for player.lua: stereo,
--   interleaved 32-bit float). The export goes to export.wav in the session.
local function setting (name)
	local value = os.getenv (name)
	assert (value, name .. " is not set")
	return value
end

local frames = tonumber (setting ("DRALVENOR_FRAMES"))
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no Dummy backend")
assert (AudioEngine:set_buffer_size (tonumber (setting ("DRALVENOR_BLOCK"))) == 0, "block size not taken")

local session = create_session (setting ("DRALVENOR_SESSION_DIR"), "render", 48000)
assert (session, "session not created")
assert (session:get_block_size () == tonumber (setting ("DRALVENOR_BLOCK")), "the engine runs another block size")

local function copy_file (from, to)
	local source = assert (io.open (from, "rb"))
	local target = assert (io.open (to, "wb"))
	target:write (source:read ("a"))
	source:close ()
	target:close ()
end

-- Polls the session, bounded so that a transport that never moves fails instead of hanging.
local function wait_until (reached, what)
	for _ = 1, 400 do
		if reached () then return end
		ARDOUR.LuaAPI.usleep (50000)
	end
	error ("timed out waiting for " .. what)
end

local function render ()
	local function new_track (name)
		local tracks = session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
			ARDOUR.TrackMode.Normal, false)
		assert (tracks:size () == 1, "track " .. name .. " not created")
		return tracks:front ()
	end

	-- The player sits on a bus: a track would switch its monitoring when the transport starts, and the
	-- fader's declick of that switch would reach the take in some runs.
	local players = session:new_audio_route (2, 2, nil, 1, "Player", ARDOUR.PresentationInfo.Flag.AudioBus,
		ARDOUR.PresentationInfo.max_order)
	assert (players:size () == 1, "player bus not created")
	local player_bus = players:front ()
	local take_track = new_track ("Take")

	copy_file (setting ("DRALVENOR_PLAYER_FILE"), ARDOUR.LuaAPI.build_filename (session:path (), "player.raw"))

	local player = ARDOUR.LuaAPI.new_luaproc (session, "Dralvenor Test Player")
	assert (not player:isnil (), "player not found")
	player_bus:add_processor_by_index (player, 0, nil, true)

	-- The player reaches the take only: its own output stays off the master bus.
	player_bus:output ():disconnect_all (nil)
	take_track:input ():disconnect_all (nil)
	for channel = 0, 1 do
		local from = player_bus:output ():audio (channel):name ()
		local to = take_track:input ():audio (channel):name ()
		assert (AudioEngine:connect (from, to) == 0, "cannot connect " .. from .. " to " .. to)
	end

	-- Records the player onto the take from position 0, with half a second to spare after the input.
	take_track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	session:maybe_enable_record (false)
	session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	wait_until (function () return session:transport_sample () == 0 end, "the locate to 0")
	session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	local rate = session:nominal_sample_rate ()
	wait_until (function () return session:transport_sample () >= frames + rate / 2 end, "the recording")
	-- The take ends while the transport still rolls, and the transport stops only once the process thread has
	-- closed it. Stopping during a take has the process thread and the butler both close it at once: now
	-- and then both add it, a second, empty region, or one finds it half closed and the session aborts.
	-- The transport position moves once per period: three periods on, a whole period has run without recording.
	session:disable_record (false, true)
	local recording_ended = session:transport_sample ()
	local period = session:get_block_size ()
	wait_until (function () return session:transport_sample () >= recording_ended + 3 * period end, "the take to close")
	session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	wait_until (function () return session:transport_stopped () end, "the transport to stop")
	take_track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
	-- The butler adds the take to the playlist after the stop.
	wait_until (function () return take_track:playlist ():n_regions () > 0 end, "the take's region")
	-- The take must hold the input exactly: no fade at its ends.
	local regions = take_track:playlist ():region_list ()
	assert (regions:size () == 1, "expected one recorded region, got " .. regions:size ())
	local take = regions:table ()[1]:to_audioregion ()
	assert (take:position ():samples () == 0 and take:length ():samples () >= frames, "the take does not cover the input")
	take:set_fade_in_active (false)
	take:set_fade_out_active (false)
	player_bus:set_active (false, nil)

	local types = { VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }
	local plugin = ARDOUR.LuaAPI.new_plugin (session, setting ("DRALVENOR_PLUGIN_NAME"),
		types[setting ("DRALVENOR_PLUGIN_TYPE")], "")
	assert (not plugin:isnil (), "plug-in not found")
	assert (take_track:add_processor_by_index (plugin, 0, nil, true) == 0, "plug-in not inserted")
	local preset = os.getenv ("DRALVENOR_PRESET")
	if preset then
		local instance = plugin:to_insert ():plugin (0)
		local found = instance:preset_by_label (preset)
		assert (found and found.valid, "preset " .. preset .. " not found")
		assert (instance:load_preset (found), "preset " .. preset .. " not loaded")
	else
		for index, value in string.gmatch (setting ("DRALVENOR_PARAMETERS"), "(%d+)=([^;]+)") do
			assert (ARDOUR.LuaAPI.set_processor_param (plugin, tonumber (index), tonumber (value)),
				"parameter " .. index .. " not set")
		end
	end
	-- The plug-in applies a change of oversampling on its own message thread and then reports its latency:
	-- the export waits until Ardour compensates the latency these settings give.
	local latency = tonumber (setting ("DRALVENOR_LATENCY"))
	wait_until (function () return take_track:signal_latency () == latency end, "a latency of " .. latency)

	local export = session:simple_export ()
	assert (export:set_preset (setting ("DRALVENOR_EXPORT_PRESET")), "export preset not found")
	export:set_folder (setting ("DRALVENOR_SESSION_DIR"))
	export:set_name ("export")
	export:set_range (0, frames)
	assert (export:run_export (), "export failed")
end

-- Lua's references to tracks, regions and processors go before the session does: collected after
-- it, they would destroy routes whose session is gone, which read freed memory.
local rendered, failure = pcall (render)
collectgarbage ()
close_session ()
if not rendered then error (failure, 0) end
