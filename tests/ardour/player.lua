ardour {
	["type"] = "dsp",
	name = "Dralvenor Test Player",
	category = "Utility",
	license = "MIT",
	author = "Dralvenor",
	description = [[Plays player.raw in the session folder (stereo, 32-bit float, little-endian, interleaved) from transport position 0, so a take recorded from it holds the file exactly. The sandbox of a processor has no os library: the session script puts the file there.]]
}

function dsp_ioconfig () return { { audio_in = 2, audio_out = 2 } } end

-- The samples live in the processor's shared memory: the interpreter's own heap is too small for them.
local frames
local frame_count = 0

function dsp_init (rate)
	local data = ARDOUR.LuaAPI.file_get_contents (ARDOUR.LuaAPI.build_filename (Session:path (), "player.raw"))
	frame_count = #data // 8
	local shmem = self:shmem ()
	shmem:allocate (2 * frame_count)
	frames = shmem:to_float (0):array ()
	for i = 1, 2 * frame_count do
		frames[i] = string.unpack ("<f", data, 4 * (i - 1) + 1)
	end
	data = nil
	collectgarbage ()
end

function dsp_run (ins, outs, n_samples)
	local position = Session:transport_rolling () and Session:transport_sample () or -1
	for channel = 1, 2 do
		local out = outs[channel]:array ()
		for i = 1, n_samples do
			local frame = position >= 0 and position + i - 1 or frame_count
			out[i] = frame < frame_count and frames[2 * frame + channel] or 0
		end
	end
end
