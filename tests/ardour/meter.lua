ardour {
	["type"] = "dsp",
	name = "Dralvenor Test Meter",
	category = "Utility",
	license = "MIT",
	author = "Dralvenor",
	description = [[Passes its input through and measures it while the transport rolls: for each second of transport time, the mean square of each channel over the second half of that second, kept in the processor's shared memory for the session script (second s, channel c at float 2 s + c; up to 16 seconds).]]
}

function dsp_ioconfig () return { { audio_in = 2, audio_out = 2 } } end

local rate = 48000
local seconds = 16
local sums = {}
local counts = {}

function dsp_init (sample_rate)
	rate = sample_rate
	self:shmem ():allocate (2 * seconds)
	self:shmem ():clear ()
	for i = 1, 2 * seconds do sums[i] = 0; counts[i] = 0 end
end

function dsp_run (ins, outs, n_samples)
	for channel = 1, 2 do
		if not ins[channel]:sameinstance (outs[channel]) then
			ARDOUR.DSP.copy_vector (outs[channel], ins[channel], n_samples)
		end
	end
	if not Session:transport_rolling () then return end
	local position = Session:transport_sample ()
	local shared = self:shmem ():to_float (0):array ()
	for channel = 1, 2 do
		local samples = ins[channel]:array ()
		for i = 1, n_samples do
			local frame = position + i - 1
			local second = frame // rate
			if second < seconds and frame % rate >= rate // 2 then
				local slot = 2 * second + channel
				sums[slot] = sums[slot] + samples[i] * samples[i]
				counts[slot] = counts[slot] + 1
				shared[slot] = sums[slot] / counts[slot]
			end
		end
	end
end
